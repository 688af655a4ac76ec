// velmir-cli's command line: the subcommand, the main form's options as flags with the
// window's defaults, and how the run is reported.
//
// Contract:
//  - ParseCommandLine() never exits and never prints: a bad command line throws UsageError
//    whose text names the offending word (the caller adds the "--help" hint).
//  - Numbers that the form takes as text (device address, serial-number fields) are kept as
//    text: the core judges them as it judges the window's fields.
//  - Spin-box values are checked against the window's spin-box ranges here, since the window
//    cannot take a value outside them either.
//  - Everything that can be judged from the words alone is judged here, before any port or
//    file is touched: the chip against the catalogue, every number text that was given (the
//    message names the option), and near misses of commands, options and chips are named.
#pragma once

#include <bitset>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "gang/channel/channel.h"
#include "gang/chips/app_image.h"
#include "gang/chips/bootloader.h"
#include "gang/job/form_options.h"
#include "gang/job_file/job_file.h"
#include "record/production_record.h"

namespace velmir::cli {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Command {
  kNone,  // --help or --version alone, or "help"
  kPorts,
  kSearch,
  kDownload,
  kProgram,
  kRead,
  kMonitor,
  kUpgrade,
  kVerify,
  kReport,
  kShip,
  kDb,   // db init | db add-station NAME --login ROLE: the database owner's preparations
  kJob,  // job save | show | sign | verify: the job files an engineer releases
};

enum class LogMode { kNew, kOverwrite, kAppend };

struct CliOptions {
  Command command = Command::kNone;
  bool help = false;
  bool version = false;
  bool chipsHelp = false;  // "help chips": the catalogue's names, one a line

  // How much the console says: quiet keeps results and counts, verbose adds each unit's
  // traffic summary at the end.
  bool quiet = false;
  bool verbose = false;

  std::filesystem::path workdir = ".";
  bool json = false;
  std::bitset<gang::kChannelCount> units;  // the channels that take part; all by default
  // --ports: the ports the channels use, in channel order, by name as `ports` lists them or
  // by USB serial number; empty: the listed ports in list order.
  std::vector<std::string> ports;
  int searchMs = 1500;               // how long the device search waits for answers
  std::filesystem::path layout;      // the station layout to search by; empty: none
  std::filesystem::path saveLayout;  // search: where to save the layout found

  // The job.
  std::string chip;                    // as in the catalogue; empty: none chosen
  std::filesystem::path image;         // empty: none loaded
  std::filesystem::path out;           // read: where the chip's contents go
  gang::FormOptions form;              // the main form's options, window defaults
  bool deviceAddressGiven = false;     // else the chosen chip's address
  bool voltageGiven = false;           // else the chosen chip's supply
  bool clockGiven = false;             // else the chosen chip's I2C clock
  std::vector<std::string> fixedData;  // "ADDRESS:TEXT" each
  // --raw: an image named as binary that holds Intel HEX or S-record text is loaded as its
  // bytes; without it such an image is refused (status 3).
  bool raw = false;

  // Who and where, on every production record line: --station (default: the host name),
  // --operator, --work-order; the environment's VELMIR_STATION, VELMIR_OPERATOR and
  // VELMIR_WORK_ORDER stand in for options not given (see IdentityFromEnvironment).
  record::RecordIdentity identity;
  bool stationGiven = false, operatorGiven = false, workOrderGiven = false;
  // How long the database gets at the end of a run for the last lines, and how long ship
  // waits for it (--db-drain; default 3 s for a run, 60 s for ship).
  int dbDrainS = 3;
  bool dbDrainGiven = false;
  // The central store's PostgreSQL connection string (--db, else VELMIR_DB); empty: none.
  // Never printed.
  std::string db;
  bool dbGiven = false;

  // A unit in production that reports nothing this long is stalled ("stall" event).
  int stallAfterS = 10;

  // Following off-line production.
  bool follow = false;   // download --monitor
  long long cycles = 0;  // stop after this many finished cycles in all; 0: no limit

  // The run log, as the log settings dialog would hold it: "auto" (the window's default),
  // "none", or a file name.
  std::string log = "auto";
  LogMode logMode = LogMode::kNew;
  bool logGiven = false;  // search writes a run log only when asked for one

  // upgrade, verify: the port to use; empty: the first listed.
  std::string port;

  // report: the record files (none: the Production_*.csv of the working folder), the time
  // range as written (ISO 8601), and where the page goes (empty: no page).
  std::vector<std::filesystem::path> reportFiles;
  // db: "init" or "add-station", and add-station's NAME and --login ROLE.
  std::string dbAction;
  std::string dbStation;
  std::string dbLogin;
  std::string from, to;
  std::filesystem::path html;

  // job: "save", "show", "sign" or "verify", and the job file it works on (save: -o FILE).
  std::string jobAction;
  std::filesystem::path jobPath;
  // job save: what the job says of itself, and how a station may use it.
  std::string jobName, jobDescription;
  bool jobLocked = false;
  std::filesystem::path passwordFile;  // its first line is the locked job's password
  bool askId = false;
  gang::JobAllows allows;
  std::filesystem::path key;  // job sign: the Ed25519 private key (PEM)
  // download, program: --job FILE, the job in place of the job's options; --confirm ID, the
  // short id the job asks for.
  std::filesystem::path jobFile;
  std::string confirm;
  bool confirmGiven = false;
  // The folders of trusted public keys (--trust, repeatable); none: the default folders.
  std::vector<std::filesystem::path> trust;
  // The job read from jobFile (LoadJob): its bytes stand in for the image and bootloader files.
  std::shared_ptr<const gang::JobFile> job;
  std::shared_ptr<const gang::BootloaderBytes> jobBootloader;
  std::string jobId;
};

CliOptions ParseCommandLine(const std::vector<std::string>& args);

// How the core takes an image named as binary that holds record text: as --raw says.
gang::RecordTextRule RecordTextRuleOf(const CliOptions& options);

// Fills the identity fields not given as options from VELMIR_STATION, VELMIR_OPERATOR and
// VELMIR_WORK_ORDER, and the database from VELMIR_DB (getenv: the caller's environment). A value
// with a control character is refused (UsageError naming the variable).
void IdentityFromEnvironment(CliOptions& options,
                             const std::function<const char*(const char*)>& getenv);

// "velmir-cli" or "velmir-cli download" usage text, ending in a newline.
std::string HelpText(Command command);
std::string VersionText();

const char* CommandName(Command command);

// The catalogue's chip names in the chip dialog's order, and the series a name belongs to.
std::vector<std::string> CatalogueChipNames();
std::optional<std::size_t> CatalogueSeriesOf(std::string_view chip);

// The candidates nearest to word, for a "did you mean" hint: those that word begins (letter
// case aside), else those within a small edit distance; empty when none is near.
std::vector<std::string> NearestNames(std::string_view word,
                                      const std::vector<std::string>& candidates);

}  // namespace velmir::cli
