/*
 * Turns the words of the command line into a CliOptions, or throws UsageError with a message meant
 * for the user. ParseCommandLine finds the subcommand, takes from it the set of option groups it
 * accepts, and runs each option through a table whose functions convert and store the value;
 * checks that involve several options follow once all words are read. IdentityFromEnvironment
 * belongs after it, because it relies on the "given" flags to see what the command line left open.
 * HelpText picks its lines by the same groups but holds its own wording, so a changed option needs
 * a change in both places.
 */
#include "cli/options.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <functional>
#include <string_view>

#include "gang/chips/chip_catalogue.h"
#include "gang/job/number_text.h"
#include "store/conninfo.h"

namespace velmir::cli {
namespace {

// Which subcommands take an option.
enum Group : unsigned {
  // Each group is one bit, so an option can belong to several groups and a subcommand can take
  // several. An option applies when its mask and the subcommand's mask share a bit; a new group
  // therefore needs a bit of its own.
  kAll = 1U << 0,       // every subcommand
  kUnits = 1U << 1,     // the gang subcommands that talk to units
  kJob = 1U << 2,       // download, program, read: the form's options
  kImage = 1U << 3,     // download, program
  kRead = 1U << 4,      // read
  kFollow = 1U << 5,    // download (--monitor) and monitor
  kWizard = 1U << 6,    // upgrade, verify
  kReport = 1U << 7,    // report
  kShip = 1U << 8,      // ship
  kDbAdmin = 1U << 9,   // db
  kJobSave = 1U << 10,  // job save: what the job says of itself
  kJobUse = 1U << 11,   // download, program: --job and --confirm
  kTrust = 1U << 12,    // download, program, job show, job verify: --trust
  kSign = 1U << 13,     // job sign
};

// The subcommands of job and the options each takes.
unsigned JobGroupsOf(std::string_view action) {
  // With kJob and kImage in the mask, job save also falls under the later checks that demand
  // --chip and --image and judge the number texts.
  if (action == "save") return kAll | kJob | kImage | kJobSave;
  if (action == "sign") return kAll | kSign;
  return kAll | kTrust;  // show, verify
}

unsigned GroupsOf(Command command) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point here
  // when a command is added. The return after the switch serves values outside the enumeration.
  switch (command) {
    case Command::kNone:
    case Command::kPorts:
      return kAll;
    case Command::kSearch:
      return kAll | kUnits;
    case Command::kDownload:
      return kAll | kUnits | kJob | kImage | kFollow | kJobUse | kTrust;
    case Command::kProgram:
      return kAll | kUnits | kJob | kImage | kJobUse | kTrust;
    case Command::kRead:
      return kAll | kUnits | kJob | kRead;
    case Command::kMonitor:
      return kAll | kUnits | kFollow;
    case Command::kUpgrade:
    case Command::kVerify:
      return kAll | kWizard;
    case Command::kReport:
      return kAll | kReport;
    case Command::kShip:
      return kAll | kShip;
    case Command::kDb:
      return kAll | kDbAdmin;
    case Command::kJob:
      return kAll;  // and what its subcommand takes (JobGroupsOf)
  }
  return kAll;
}

struct CommandEntry {
  // Has to view a whole string literal: CommandName hands out its data() as a C string and so
  // needs the terminating zero.
  std::string_view name;
  Command command;
  std::string_view summary;
};

// The order here is the order of the help text. The size is written out: with an entry too few the
// array would end in an empty name, which would become a blank command in the help.
constexpr std::array<CommandEntry, 12> kCommands = {{
    {"ports", Command::kPorts, "list the ports that may hold a unit"},
    {"search", Command::kSearch, "find the units and list each channel, port and unit"},
    {"download", Command::kDownload, "download the job into every unit (off-line production)"},
    {"program", Command::kProgram, "program one chip on every unit under PC control"},
    {"read", Command::kRead, "read the chip on unit 1 into a file"},
    {"monitor", Command::kMonitor, "follow off-line production and count"},
    {"upgrade", Command::kUpgrade, "upgrade a unit's own firmware"},
    {"verify", Command::kVerify, "verify a unit's own firmware"},
    {"report", Command::kReport, "figures of the production records (shift report)"},
    {"ship", Command::kShip, "store the record lines that wait in the central store"},
    {"db", Command::kDb, "prepare the central store: db init, db add-station NAME --login ROLE"},
    {"job", Command::kJob, "job files: job save -o JOB, job show|sign|verify JOB"},
}};

// Options that change what the job is; beside --job they would quietly run another job.
bool ChangesTheJob(std::string_view option, unsigned groups) {
  // The image options are named one by one because their group also holds --monitor, which says
  // what happens after the download and may stand beside --job.
  return (groups & kJob) != 0 || option == "--image" || option == "--fixed-data" ||
         option == "--raw";
}

gang::JobAllows AllowsOf(std::string_view text) {
  // Everything starts as not allowed, so the list grants just what it names; naming an operation
  // twice changes nothing.
  gang::JobAllows allows{false, false, false, false};
  std::size_t at = 0;
  // The loop runs while at is not past the end, so that an empty last item is seen as well. For
  // "read," the comma is at 4, at becomes 5, which equals the size, and the empty item is refused.
  // An empty list is refused in the same way.
  while (at <= text.size()) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string_view item = text.substr(at, comma - at);
    bool* flag = item == "download"  ? &allows.download
                 : item == "program" ? &allows.program
                 : item == "read"    ? &allows.readChip
                 : item == "monitor" ? &allows.monitoring
                                     : nullptr;
    if (flag == nullptr) {
      throw UsageError("option --allow: '" + std::string(item) +
                       "' is not one of download, program, read, monitor");
    }
    *flag = true;
    at = comma + 1;
  }
  return allows;
}

int Bounded(std::string_view option, std::string_view text, long long low, long long high) {
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The whole text must be the number: "10ms" stops before the end and is refused, and so are a
  // leading plus sign, a space and a value too large for long long. The message gives the range,
  // so callers need no text of their own.
  if (ec != std::errc() || ptr != end || value < low || value > high) {
    throw UsageError("option " + std::string(option) + ": '" + std::string(text) +
                     "' is not a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high));
  }
  // The cast loses nothing as long as callers keep their bounds within int; the largest used here
  // is 2000000000.
  return static_cast<int>(value);
}

// Returns the position of text among the choices, and callers store that position as the setting.
// The order of a list is therefore its meaning: for --voltage, "1.8" gives 2. The comparison is
// exact, so "5" is refused where "5.0" is listed.
int IndexOf(std::string_view option, std::string_view text,
            std::initializer_list<std::string_view> choices) {
  int index = 0;
  std::string listed;
  for (std::string_view choice : choices) {
    if (text == choice) return index;
    listed += (index == 0 ? "" : ", ") + std::string(choice);
    ++index;
  }
  throw UsageError("option " + std::string(option) + ": '" + std::string(text) +
                   "' is not one of " + listed);
}

std::bitset<gang::kChannelCount> UnitsOf(std::string_view text) {
  std::bitset<gang::kChannelCount> units;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string_view item = text.substr(at, comma - at);
    // Channels count from 1 and bits from 0: "1,3" sets bits 0 and 2. An empty item is no number
    // and is refused by Bounded; a channel named twice just sets its bit again.
    units.set(static_cast<std::size_t>(Bounded("--units", item, 1, gang::kChannelCount) - 1));
    at = comma + 1;
  }
  return units;
}

// Station, operator and work order go into every record line: printable text only, so that
// a record line stays one line and a terminal showing it is not steered.
std::string IdentityText(std::string_view what, std::string_view text) {
  for (const char ch : text) {
    // The cast is needed where char is signed: a UTF-8 byte such as 0xC3 would be negative there,
    // compare below 0x20 and be refused as a control character.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      throw UsageError(std::string(what) + ": control characters are not taken");
    }
  }
  // The limit counts bytes, not characters, so a name with accented letters reaches it sooner. An
  // empty text passes.
  if (text.size() > 200) throw UsageError(std::string(what) + ": longer than 200 bytes");
  return std::string(text);
}

// Splits the list at its commas and keeps the order, since the position of a port in the list
// stands for its channel. Empty names and exact repeats are refused while splitting, the count
// once the list is complete.
std::vector<std::string> PortsOf(std::string_view text) {
  std::vector<std::string> ports;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string_view item = text.substr(at, comma - at);
    if (item.empty()) throw UsageError("option --ports: an empty port name");
    if (std::find(ports.begin(), ports.end(), item) != ports.end()) {
      throw UsageError("option --ports: '" + std::string(item) + "' named twice");
    }
    ports.emplace_back(item);
    at = comma + 1;
  }
  if (ports.size() > gang::kChannelCount) {
    throw UsageError("option --ports: more than " + std::to_string(gang::kChannelCount) +
                     " ports (a gang has eight channels; run another velmir-cli for the rest)");
  }
  return ports;
}

// One option: its name with both dashes, the groups that take it, whether it needs a value, and
// the function that stores it. For an option without a value, apply gets an empty text. It may
// throw UsageError, which ends the parsing.
struct FlagRule {
  std::string_view name;
  unsigned groups;
  bool takesValue;
  std::function<void(CliOptions&, std::string_view)> apply;
};

const std::vector<FlagRule>& OptionTable() {
  using O = CliOptions;
  using V = std::string_view;
  // Built at the first call and kept until the program ends, which is why FindOption can return
  // pointers into it. Most functions here store or tick something, but --keep-power and
  // --no-clock-out clear a box of the form, so their sense is the reverse of the field's.
  static const std::vector<FlagRule> table = {
      {"--help", kAll, false, [](O& o, V) { o.help = true; }},
      {"--json", kAll, false, [](O& o, V) { o.json = true; }},
      {"--quiet", kAll, false, [](O& o, V) { o.quiet = true; }},
      {"--verbose", kUnits, false, [](O& o, V) { o.verbose = true; }},
      {"--workdir", kAll, true, [](O& o, V v) { o.workdir = std::string(v); }},
      {"--units", kUnits, true, [](O& o, V v) { o.units = UnitsOf(v); }},
      {"--ports", kUnits, true, [](O& o, V v) { o.ports = PortsOf(v); }},
      {"--search-ms", kUnits, true,
       [](O& o, V v) { o.searchMs = Bounded("--search-ms", v, 100, 60000); }},
      {"--layout", kUnits, true,
       [](O& o, V v) {
         // An empty value can arrive as "--layout=" or as an empty argument; it is refused here
         // because an empty name would look like no layout given.
         if (v.empty()) throw UsageError("option --layout needs a file name");
         o.layout = std::string(v);
       }},
      {"--save-layout", kUnits, true,
       [](O& o, V v) {
         if (v.empty()) throw UsageError("option --save-layout needs a file name");
         o.saveLayout = std::string(v);
       }},
      {"--log", kUnits, true,
       [](O& o, V v) {
         if (v.empty()) throw UsageError("option --log needs auto, none or a file name");
         o.log = std::string(v);
         // Lets a search tell "--log auto" written out from no --log at all; in the second case
         // ParseCommandLine turns the log off.
         o.logGiven = true;
       }},
      {"--log-mode", kUnits, true,
       [](O& o, V v) {
         // The position in the list is cast to LogMode, so the list must stay in the order of its
         // enumerators.
         o.logMode = static_cast<LogMode>(IndexOf("--log-mode", v, {"new", "overwrite", "append"}));
       }},
      {"--station", kUnits | kShip, true,
       [](O& o, V v) {
         o.identity.station = IdentityText("option --station", v);
         // Set even for an empty name, so --station "" also keeps VELMIR_STATION from being used.
         // The operator and the work order work the same way.
         o.stationGiven = true;
       }},
      {"--operator", kUnits, true,
       [](O& o, V v) {
         o.identity.operatorName = IdentityText("option --operator", v);
         o.operatorGiven = true;
       }},
      {"--work-order", kUnits, true,
       [](O& o, V v) {
         o.identity.workOrder = IdentityText("option --work-order", v);
         o.workOrderGiven = true;
       }},
      {"--login", kDbAdmin, true, [](O& o, V v) { o.dbLogin = IdentityText("option --login", v); }},
      {"--db", kUnits | kReport | kShip | kDbAdmin, true,
       [](O& o, V v) {
         if (v.empty()) throw UsageError("option --db needs a connection string");
         // Checked before any port opens; never repeated, it may hold a secret.
         if (std::string error = store::CheckCommandLineConnInfo(v); !error.empty()) {
           throw UsageError("option --db: " + error);
         }
         o.db = std::string(v);
         o.dbGiven = true;
       }},
      {"--db-drain", kUnits | kShip, true,
       [](O& o, V v) {
         o.dbDrainS = Bounded("--db-drain", v, 0, 86400);
         // Needed because 0 is a valid wait: the number alone could not tell ship whether to put
         // its own default in place.
         o.dbDrainGiven = true;
       }},
      {"--stall-after", kUnits, true,
       [](O& o, V v) { o.stallAfterS = Bounded("--stall-after", v, 1, 86400); }},
      {"--chip", kJob, true, [](O& o, V v) { o.chip = std::string(v); }},
      {"--image", kImage, true, [](O& o, V v) { o.image = std::string(v); }},
      {"--out", kRead, true, [](O& o, V v) { o.out = std::string(v); }},
      {"--voltage", kJob, true,
       [](O& o, V v) {
         // Stores the position in the list, not the voltage: 3.3 is 0, 5.0 is 1 and 1.8 is 2.
         // Since 0 is a real choice, voltageGiven records that one was made.
         o.form.RadioGpVolt = IndexOf("--voltage", v, {"3.3", "5.0", "1.8"});
         o.voltageGiven = true;
       }},
      {"--i2c-clock", kJob, true,
       [](O& o, V v) {
         // The position again, so 400 is stored as 2 and not as a clock rate. A new rate in the
         // middle of the list would shift the ones after it.
         o.form.RadioGroupSpd =
             IndexOf("--i2c-clock", v, {"100", "200", "400", "600", "800", "1000"});
         o.clockGiven = true;
       }},
      {"--power-on-ms", kJob, true,
       [](O& o, V v) { o.form.SpinEditVddTim = Bounded("--power-on-ms", v, 10, 2000); }},
      {"--power-down-ms", kJob, true,
       [](O& o, V v) { o.form.SpinEditPwDnTim = Bounded("--power-down-ms", v, 100, 2000); }},
      {"--keep-power", kJob, false, [](O& o, V) { o.form.CheckBoxPow = false; }},
      {"--not-blank-error", kJob, false, [](O& o, V) { o.form.ChkBoxNotBlkErr = true; }},
      {"--auto-detect", kJob, false, [](O& o, V) { o.form.CheckBoxAut = true; }},
      {"--chip-in-ms", kJob, true,
       [](O& o, V v) { o.form.SpinEditIn = Bounded("--chip-in-ms", v, 300, 1500); }},
      {"--take-off-ms", kJob, true,
       [](O& o, V v) { o.form.SpinEditOut = Bounded("--take-off-ms", v, 300, 2000); }},
      {"--quantity", kJob, true,
       [](O& o, V v) {
         // The option also ticks the box for the count, so --quantity 0 is not the same as leaving
         // the option out.
         o.form.ChkBoxNumb = true;
         o.form.SpinEditNumb = Bounded("--quantity", v, 0, 1000000);
       }},
      {"--device-address", kJob, true,
       [](O& o, V v) {
         // Kept as text; the number is judged at the end of ParseCommandLine, and just when this
         // flag says it was given.
         o.form.EditDevAddr = std::string(v);
         o.deviceAddressGiven = true;
       }},
      {"--hvp", kJob, false, [](O& o, V) { o.form.CheckBoxHVP = true; }},
      {"--no-clock-out", kJob, false, [](O& o, V) { o.form.ChkBoxOscOut = false; }},
      {"--sn", kJob, true,
       [](O& o, V v) {
         // Giving a start number is what turns serial numbers on. The increment, address and
         // format options set their own fields and leave this box alone.
         o.form.sn.CheckBoxSN = true;
         o.form.sn.SNEdit = std::string(v);
       }},
      {"--sn-increment", kJob, true, [](O& o, V v) { o.form.sn.GainEdit = std::string(v); }},
      {"--sn-address", kJob, true, [](O& o, V v) { o.form.sn.AddrEdit = std::string(v); }},
      {"--sn-ascii", kJob, false, [](O& o, V) { o.form.sn.ChkBoxStrSN = true; }},
      {"--sn-decimal", kJob, false, [](O& o, V) { o.form.sn.ChkBoxSNDP = true; }},
      {"--sn-split", kJob, false, [](O& o, V) { o.form.sn.SnSplit = true; }},
      {"--fixed-data", kImage, true,
       [](O& o, V v) {
         // Just the colon is checked here, which the later check of the address relies on. The
         // address ends at the first colon, so "0x10:A:B" has the address 0x10.
         if (v.find(':') == V::npos) {
           throw UsageError("option --fixed-data: '" + std::string(v) + "' is not ADDRESS:TEXT");
         }
         o.fixedData.emplace_back(v);
       }},
      {"--raw", kImage, false, [](O& o, V) { o.raw = true; }},
      {"--monitor", kImage | kFollow, false, [](O& o, V) { o.follow = true; }},
      {"--cycles", kFollow, true,
       [](O& o, V v) { o.cycles = Bounded("--cycles", v, 1, 2000000000); }},
      {"--port", kWizard, true, [](O& o, V v) { o.port = std::string(v); }},
      {"--from", kReport, true, [](O& o, V v) { o.from = std::string(v); }},
      {"--to", kReport, true, [](O& o, V v) { o.to = std::string(v); }},
      {"--output", kJobSave, true, [](O& o, V v) { o.jobPath = std::string(v); }},
      {"--name", kJobSave, true, [](O& o, V v) { o.jobName = IdentityText("option --name", v); }},
      {"--description", kJobSave, true, [](O& o, V v) { o.jobDescription = std::string(v); }},
      {"--locked", kJobSave, false, [](O& o, V) { o.jobLocked = true; }},
      {"--password-file", kJobSave, true, [](O& o, V v) { o.passwordFile = std::string(v); }},
      {"--ask-id", kJobSave, false, [](O& o, V) { o.askId = true; }},
      {"--allow", kJobSave, true, [](O& o, V v) { o.allows = AllowsOf(v); }},
      {"--key", kSign, true, [](O& o, V v) { o.key = std::string(v); }},
      {"--job", kJobUse, true, [](O& o, V v) { o.jobFile = std::string(v); }},
      {"--confirm", kJobUse, true,
       [](O& o, V v) {
         o.confirm = std::string(v);
         // Kept apart from the text because "--confirm=" gives an empty id and must still be
         // refused without --job.
         o.confirmGiven = true;
       }},
      {"--trust", kTrust, true, [](O& o, V v) { o.trust.emplace_back(std::string(v)); }},
      {"--html", kReport, true,
       [](O& o, V v) {
         if (v.empty()) throw UsageError("option --html needs a file name");
         o.html = std::string(v);
       }},
  };
  return table;
}

// Looks through the whole table whatever the subcommand, so that the caller can tell an unknown
// option from one that exists but does not apply. The match is exact; abbreviations are not taken.
const FlagRule* FindOption(std::string_view name) {
  for (const FlagRule& rule : OptionTable()) {
    if (rule.name == name) return &rule;
  }
  return nullptr;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  // The cast to unsigned char is required: tolower is undefined for negative values other than
  // EOF, which bytes above 0x7F would be where char is signed.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Levenshtein distance, with a swap of two neighbours counted as one edit ("downlaod").
std::size_t EditDistance(std::string_view a, std::string_view b) {
  // d[i][j] is the number of edits that turn the first i letters of a into the first j of b. The
  // extra row and column stand for the empty beginning, where it takes i removals or j insertions.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // The two letters are crossed, so the swap costs one edit on top of the cell before both.
      // For "ab" and "ba" the three plain edits give 2, and this step brings it down to d[0][0] +
      // 1 = 1.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// " (did you mean 'x' or 'y'?)", or nothing when no candidate is near.
std::string DidYouMean(std::string_view word, const std::vector<std::string>& candidates) {
  const std::vector<std::string> near = NearestNames(word, candidates);
  if (near.empty()) return {};
  std::string text = "; did you mean ";
  for (std::size_t i = 0; i < near.size(); ++i) {
    // Puts "or" before the last name and commas between the others: 'a', 'b' or 'c'. The text
    // starts with a semicolon because callers append it to a finished message.
    if (i > 0) text += i + 1 == near.size() ? " or " : ", ";
    text += "'" + near[i] + "'";
  }
  return text + "?";
}

std::vector<std::string> CommandNames() {
  std::vector<std::string> names;
  for (const CommandEntry& entry : kCommands) names.emplace_back(entry.name);
  // "help" is handled by ParseCommandLine itself and has no entry in kCommands, so it is added
  // here to be suggested for a mistyped word.
  names.emplace_back("help");
  return names;
}

std::vector<std::string> OptionNames(unsigned groups) {
  std::vector<std::string> names;
  for (const FlagRule& rule : OptionTable()) {
    // Limited to the groups of the subcommand, so a suggestion is not an option that would be
    // refused next.
    if ((rule.groups & groups) != 0) names.emplace_back(rule.name);
  }
  return names;
}

Command CommandNamed(std::string_view word) {
  for (const CommandEntry& entry : kCommands) {
    if (entry.name == word) return entry.command;
  }
  throw UsageError("unknown command '" + std::string(word) + "'" +
                   DidYouMean(word, CommandNames()));
}

// Number texts are judged here as the core would judge them, so that the message can name
// the option and nothing has been opened yet.
void CheckNumberText(std::string_view option, std::string_view text) {
  // The parsed number is dropped: this is a check alone, and the form keeps the text as typed.
  if (!gang::ParseNumberText(text)) {
    throw UsageError("option " + std::string(option) + ": '" + std::string(text) +
                     "' is not a valid integer value");
  }
}

// The catalogue's spelling of chip: the name itself, or the one name it matches apart from
// letter case (a chip name typed as read off a label); otherwise refused with the nearest.
std::string CheckChip(const std::string& chip) {
  // The exact spelling is tried first, so it wins even if another name differs from it just in
  // letter case.
  if (CatalogueSeriesOf(chip)) return chip;
  const std::vector<std::string> names = CatalogueChipNames();
  std::vector<std::string> sameLetters;
  for (const std::string& name : names) {
    if (Lower(name) == Lower(chip)) sameLetters.push_back(name);
  }
  // With two or more names that differ just in case there is no single answer, so the text is
  // refused like an unknown one and the hint lists candidates.
  if (sameLetters.size() == 1) return sameLetters.front();
  std::string hint = DidYouMean(chip, names);
  // Nothing is near enough to suggest, so the message lists the whole catalogue instead.
  if (hint.empty()) {
    hint = "; the catalogue has: ";
    for (std::size_t i = 0; i < names.size(); ++i) hint += (i == 0 ? "" : ", ") + names[i];
  }
  throw UsageError("unknown chip '" + chip + "'" + hint);
}

}  // namespace

std::vector<std::string> CatalogueChipNames() {
  // Names come series by series in the order of the series table, which is also the order in which
  // suggestions list equally near names.
  std::vector<std::string> names;
  for (std::size_t series = 0; series < gang::kSeriesTable.size(); ++series) {
    for (std::string_view name : gang::SeriesChipNames(series)) names.emplace_back(name);
  }
  return names;
}

std::optional<std::size_t> CatalogueSeriesOf(std::string_view chip) {
  for (std::size_t series = 0; series < gang::kSeriesTable.size(); ++series) {
    for (std::string_view name : gang::SeriesChipNames(series)) {
      // The comparison minds letter case, and the first series with the name wins. Series 0 is a
      // valid answer, which is why a miss is an empty optional and not a number.
      if (name == chip) return series;
    }
  }
  return std::nullopt;
}

// Finds the candidates to suggest for a mistyped word, without regard to letter case. Names that
// begin with the word come first; if there are none, those at the smallest edit distance are
// taken, ties included, in the order of candidates. The result is empty when nothing is near.
std::vector<std::string> NearestNames(std::string_view word,
                                      const std::vector<std::string>& candidates) {
  const std::string lower = Lower(word);
  std::vector<std::string> near;
  // A beginning of one or two letters would fit too many names, so such short words go straight to
  // the edit distance. From three letters on, "down" finds "download" although it is four edits
  // away.
  if (lower.size() >= 3) {
    for (const std::string& candidate : candidates) {
      if (Lower(candidate).rfind(lower, 0) == 0) near.push_back(candidate);
    }
    if (!near.empty()) return near;
  }
  // Two edits are allowed, or a quarter of the word's length if that is more: 8 letters allow 2,
  // 12 letters allow 3.
  const std::size_t allowed = std::max<std::size_t>(2, lower.size() / 4);
  // Starts one above the limit, so names at exactly that distance are collected for the moment;
  // the return drops them when nothing nearer turned up.
  std::size_t best = allowed + 1;
  for (const std::string& candidate : candidates) {
    const std::size_t distance = EditDistance(lower, Lower(candidate));
    // A nearer name throws out those collected so far; one at the same distance joins them.
    if (distance < best) {
      best = distance;
      near.clear();
    }
    if (distance == best) near.push_back(candidate);
  }
  return best <= allowed ? near : std::vector<std::string>{};
}

// For kNone, which has no entry in kCommands, the result is an empty text and not null, so callers
// can build a string from it directly.
const char* CommandName(Command command) {
  for (const CommandEntry& entry : kCommands) {
    if (entry.command == command) return entry.name.data();
  }
  return "";
}

// Works in three stages: words before the subcommand, words after it, then checks across options.
// The first mistake throws, and no file or port is opened on the way. The help and --job cases
// return early, so a check that must hold for them too has to stand before those returns.
CliOptions ParseCommandLine(const std::vector<std::string>& args) {
  CliOptions options;
  // All channels are selected at first; --units replaces the whole set and does not add to it.
  options.units.set();
  std::size_t i = 0;
  // Options before the subcommand: only those every subcommand takes.
  for (; i < args.size(); ++i) {
    const std::string& word = args[i];
    // Reading goes on after --version, so a wrong word behind it is still reported.
    if (word == "--version") {
      options.version = true;
      continue;
    }
    if (word == "-h" || word == "--help") {
      options.help = true;
      continue;
    }
    // A word with a dash that gets here is neither help nor version. Even an option that fits
    // every subcommand, such as --json, has to stand after the subcommand.
    if (word.rfind("-", 0) == 0) {
      throw UsageError("unknown option '" + word + "'" + DidYouMean(word, {"--help", "--version"}));
    }
    if (word == "help") {
      // "help", "help COMMAND", "help chips": what --help would show.
      options.help = true;
      // Checked before the topic is looked up: in "help ports more" the extra word is at i + 2 and
      // is the one reported.
      if (i + 2 < args.size()) throw UsageError("unexpected argument '" + args[i + 2] + "'");
      if (i + 1 < args.size()) {
        if (args[i + 1] == "chips") {
          options.chipsHelp = true;
        } else {
          options.command = CommandNamed(args[i + 1]);
        }
      }
      // Returns at once, so asking for help on download does not demand its --chip and --image.
      return options;
    }
    options.command = CommandNamed(word);
    // The break skips the loop's own increment, so i is moved past the subcommand here; otherwise
    // the next loop would read its name as an argument.
    ++i;
    break;
  }
  // Still kNone when there were no words at all or just --help and --version; the first case is
  // the error.
  if (options.command == Command::kNone) {
    if (!options.help && !options.version) throw UsageError("no command given");
    return options;
  }

  unsigned groups = GroupsOf(options.command);
  // The action must directly follow "job". If an option comes first, jobAction stays empty and
  // groups stays kAll, which is enough for "job --help"; without help the missing action is
  // reported after the loop.
  if (options.command == Command::kJob && i < args.size() && args[i].rfind("-", 0) != 0) {
    const std::string& action = args[i++];
    if (action != "save" && action != "show" && action != "sign" && action != "verify") {
      throw UsageError("unknown job command '" + action + "'" +
                       DidYouMean(action, {"save", "show", "sign", "verify"}));
    }
    options.jobAction = action;
    // Replaces the mask rather than adding to it, as each action names kAll itself.
    groups = JobGroupsOf(action);
  }
  std::string jobChangedBy;  // the first option given that changes the job
  for (; i < args.size(); ++i) {
    std::string_view word = args[i];
    // Short forms are rewritten to the long ones before any lookup, because the table lists just
    // long names. -o is known to job alone.
    if (word == "-h") word = "--help";
    if (options.command == Command::kJob && word == "-o") word = "--output";
    // show, sign and verify take the job file as a plain word, and just one. save is left out
    // because it names its file with -o, so a plain word after it falls through to the
    // unexpected-argument error.
    if (options.command == Command::kJob && !options.jobAction.empty() &&
        options.jobAction != "save" && word.rfind("-", 0) != 0) {
      if (!options.jobPath.empty()) throw UsageError("unexpected argument '" + args[i] + "'");
      options.jobPath = args[i];
      continue;
    }
    // Plain words are record files here, any number of them, kept in the order given.
    if (options.command == Command::kReport && word.rfind("-", 0) != 0) {
      options.reportFiles.emplace_back(args[i]);
      continue;
    }
    // The first plain word is the action, and add-station takes one more as the station's name.
    // Anything beyond that is refused, so "db init NAME" ends in the error below.
    if (options.command == Command::kDb && word.rfind("-", 0) != 0) {
      if (options.dbAction.empty()) {
        if (word != "init" && word != "add-station") {
          throw UsageError("unknown db command '" + args[i] + "'" +
                           DidYouMean(word, {"init", "add-station"}));
        }
        options.dbAction = word;
        continue;
      }
      if (options.dbAction == "add-station" && options.dbStation.empty()) {
        options.dbStation = IdentityText("the station's name", word);
        continue;
      }
      throw UsageError("unexpected argument '" + args[i] + "'");
    }
    // Plain words with a meaning were taken above. What is left without two dashes is a stray word
    // or a long option typed with one dash.
    if (word.rfind("--", 0) != 0) {
      // "-chip": one dash short of an option this command takes.
      if (word.size() > 2 && word[0] == '-' && word[1] != '-') {
        // Any "=value" is cut off before the lookup, so "-chip=X" is looked up as "--chip". The
        // suggestion is made just when this subcommand takes the option.
        const std::string full = "-" + std::string(word.substr(0, word.find('=')));
        if (const FlagRule* rule = FindOption(full); rule && (rule->groups & groups) != 0) {
          throw UsageError("unknown option '" + args[i] + "'; did you mean '" + full + "'?");
        }
      }
      throw UsageError("unexpected argument '" + args[i] + "'");
    }
    std::string_view value;
    bool inlineValue = false;
    // Splits at the first equals sign, so a value may contain more of them: "--db=host=a user=b"
    // gives the value "host=a user=b".
    if (const std::size_t eq = word.find('='); eq != std::string_view::npos) {
      value = word.substr(eq + 1);
      word = word.substr(0, eq);
      inlineValue = true;
    }
    const FlagRule* rule = FindOption(word);
    if (rule == nullptr) {
      throw UsageError("unknown option '" + std::string(word) + "'" +
                       DidYouMean(word, OptionNames(groups)));
    }
    // The name is right but belongs to other subcommands, so the message says that instead of
    // suggesting a spelling.
    if ((rule->groups & groups) == 0) {
      throw UsageError("option '" + std::string(word) + "' does not apply to " +
                       std::string(CommandName(options.command)));
    }
    // The following word is taken as the value whatever it begins with, so a negative number can
    // be given as a separate word. An inline value, even an empty one, leaves the next word alone.
    if (rule->takesValue && !inlineValue) {
      if (i + 1 >= args.size()) throw UsageError("option " + std::string(word) + " needs a value");
      value = args[++i];
    } else if (!rule->takesValue && inlineValue) {
      throw UsageError("option " + std::string(word) + " takes no value");
    }
    // A repeated option overwrites its earlier value, except --fixed-data and --trust, which add
    // to their lists.
    rule->apply(options, value);
    // Just the first such option is remembered, for the message further down. Whether --job was
    // given is not known yet, since it may come later on the line.
    if (jobChangedBy.empty() && ChangesTheJob(rule->name, rule->groups)) jobChangedBy = rule->name;
  }
  // Stands after the loop and before the checks: with --help a missing --chip does not matter, but
  // a word already found wrong has been reported.
  if (options.help) return options;

  if (options.command == Command::kJob) {
    if (options.jobAction.empty()) throw UsageError("job needs save, show, sign or verify");
    if (options.jobAction == "save") {
      if (options.jobPath.empty()) throw UsageError("job save needs -o JOB.vjob");
      // --monitor shares a group with --image, which job save takes, so the group check let it
      // through and it has to be refused by name.
      if (options.follow) throw UsageError("option '--monitor' does not apply to job save");
      // True when just one of the two was given: a locked job needs a password, and a password
      // without the lock would have no use.
      if (options.jobLocked != !options.passwordFile.empty()) {
        throw UsageError(options.jobLocked ? "--locked needs --password-file FILE"
                                           : "--password-file needs --locked");
      }
    } else if (options.jobPath.empty()) {
      throw UsageError("job " + options.jobAction + " needs the job file");
    }
    if (options.jobAction == "sign" && options.key.empty()) {
      throw UsageError("job sign needs --key KEY.pem");
    }
  }
  // Has to stand before the --job branch, and it goes by the flag, so an empty id is caught as
  // well.
  if (options.confirmGiven && options.jobFile.empty()) {
    throw UsageError("--confirm needs --job");
  }
  if (!options.jobFile.empty()) {
    // The job holds every option of the form, the chip and the image: one given beside it
    // would run something that is not the released job.
    if (!jobChangedBy.empty()) {
      throw UsageError("option " + jobChangedBy +
                       " changes the job; it cannot be given with --job (the job holds it)");
    }
    // Repeated from below because this branch returns before reaching that check.
    if (options.quiet && options.verbose) {
      throw UsageError("--quiet and --verbose exclude each other");
    }
    // With a job file the checks for --chip, --image and the number texts are skipped, as the file
    // stands in for those options.
    return options;
  }

  // Goes by the groups, not by the command, so job save is included while job show, sign and
  // verify are not.
  const bool job = (groups & kJob) != 0;
  if (job && options.chip.empty()) {
    throw UsageError(std::string(CommandName(options.command)) + " needs --chip NAME");
  }
  if ((groups & kImage) != 0 && options.image.empty()) {
    throw UsageError(std::string(CommandName(options.command)) + " needs --image FILE");
  }
  if ((groups & kRead) != 0 && options.out.empty()) {
    throw UsageError("read needs --out FILE");
  }
  // --json belongs to every subcommand by its group, so the exception for report has to be made
  // here.
  if (options.command == Command::kReport && options.json) {
    throw UsageError("option '--json' does not apply to report");
  }
  // The option takes values from 1, so 0 means that no limit was given. The monitor command
  // follows production anyway and needs no --monitor.
  if (options.command == Command::kDownload && options.cycles != 0 && !options.follow) {
    throw UsageError("--cycles needs --monitor with download");
  }
  if (options.quiet && options.verbose)
    throw UsageError("--quiet and --verbose exclude each other");
  if (job) {
    // Replaces the typed name with the catalogue's spelling, so later exact lookups such as
    // CatalogueSeriesOf find it.
    options.chip = CheckChip(options.chip);
    if (options.deviceAddressGiven) CheckNumberText("--device-address", options.form.EditDevAddr);
    // A fresh form holds the starting texts. A serial-number text that differs from them was typed
    // and is checked; an untouched one is skipped. The start number is also checked whenever
    // serial numbers are on.
    const gang::FormOptions window;
    if (options.form.sn.SNEdit != window.sn.SNEdit || options.form.sn.CheckBoxSN) {
      CheckNumberText("--sn", options.form.sn.SNEdit);
    }
    if (options.form.sn.GainEdit != window.sn.GainEdit) {
      CheckNumberText("--sn-increment", options.form.sn.GainEdit);
    }
    if (options.form.sn.AddrEdit != window.sn.AddrEdit) {
      CheckNumberText("--sn-address", options.form.sn.AddrEdit);
    }
    for (const std::string& item : options.fixedData) {
      // The part before the colon is the address; the option's own rule has made sure that there
      // is a colon.
      CheckNumberText("--fixed-data", std::string_view(item).substr(0, item.find(':')));
    }
  }
  if (options.command == Command::kDb) {
    if (options.dbAction.empty()) throw UsageError("db needs init or add-station");
    if (options.dbAction == "add-station" &&
        (options.dbStation.empty() || options.dbLogin.empty())) {
      throw UsageError("db add-station needs NAME and --login ROLE");
    }
    // Both db actions share one option group, so --login gets through the group check for init and
    // is refused here.
    if (options.dbAction == "init" && !options.dbLogin.empty()) {
      throw UsageError("option '--login' does not apply to db init");
    }
  }
  // Ship waits for the database, not for units: a minute unless told.
  if (options.command == Command::kShip && !options.dbDrainGiven) options.dbDrainS = 60;
  // A search only looks: it leaves no run log behind unless one is asked for.
  if (options.command == Command::kSearch && !options.logGiven) options.log = "none";
  return options;
}

// Without --raw an image that holds record text is to be refused, and the advice travels with the
// rule because the option's name is known here. With --raw there is nothing to advise, so the text
// is empty.
gang::RecordTextRule RecordTextRuleOf(const CliOptions& options) {
  if (options.raw) return {gang::RecordTextTake::kAsBytes, {}};
  return {gang::RecordTextTake::kRefuse, "Give --raw to load its bytes as they are."};
}

// Fills in what the command line left open; an option given there wins over its variable. The
// lookup function is passed in, so a caller can supply values without touching the real
// environment.
void IdentityFromEnvironment(CliOptions& options,
                             const std::function<const char*(const char*)>& getenv) {
  auto take = [&](bool given, const char* variable, std::string& field) {
    // The variable is not even read when the option was given, so a bad value in it cannot stop
    // the run.
    if (given) return;
    const char* value = getenv(variable);
    // An unset variable leaves the field as it was, but one that is set and empty makes it empty.
    // The variable's name goes into the message, so an error points at the right source.
    if (value != nullptr) field = IdentityText(variable, value);
  };
  take(options.stationGiven, "VELMIR_STATION", options.identity.station);
  take(options.operatorGiven, "VELMIR_OPERATOR", options.identity.operatorName);
  take(options.workOrderGiven, "VELMIR_WORK_ORDER", options.identity.workOrder);
  if (!options.dbGiven) {
    const char* db = getenv("VELMIR_DB");
    if (db != nullptr) {
      // The environment has a check of its own, separate from the one --db uses. The message names
      // the variable and adds what the check returned. dbGiven stays false, so a connection from
      // here can still be told from one on the command line.
      if (std::string error = store::CheckConnInfo(db); !error.empty()) {
        throw UsageError("VELMIR_DB: " + error);
      }
      options.db = db;
    }
  }
}

std::string VersionText() {
  return std::string("velmir-cli ") + VELMIR_VERSION + "\n";
}

std::string HelpText(Command command) {
  if (command == Command::kNone) {
    std::string text =
        "Usage: velmir-cli COMMAND [OPTION]...\n"
        "       velmir-cli help [COMMAND|chips]\n"
        "Drives up to eight programmer units from a script: the same jobs as the\n"
        "Velmir200MT window, without a window.\n\nCommands:\n";
    for (const CommandEntry& entry : kCommands) {
      // Pads the name so the summaries line up: "ports" gets 5 spaces and "download" gets 2, both
      // ending at column 12. The limit of 9 leaves at least one space and keeps the unsigned
      // subtraction from wrapping round.
      text += "  " + std::string(entry.name) +
              std::string(10 - std::min<std::size_t>(entry.name.size(), 9), ' ') +
              std::string(entry.summary) + "\n";
    }
    text +=
        "\nOptions:\n"
        "  -h, --help     show this help, or a command's with COMMAND --help\n"
        "      --version  show the version\n\n"
        "'velmir-cli help COMMAND' shows a command's options; 'velmir-cli help chips'\n"
        "lists the chips.\n\n"
        "Exit status: 0 success; 1 a unit failed, timed out or was lost; 2 usage or option\n"
        "error; 3 precondition (no image, bootloader or chip); 4 no unit found; 5 a result\n"
        "file could not be written; 129, 130, 131 stopped by SIGHUP, SIGINT or SIGTERM,\n"
        "SIGQUIT.\n";
    return text;
  }
  // Most commands share the plain "[OPTION]..." form; report, db and job spell out theirs because
  // they take plain words too.
  std::string text =
      "Usage: velmir-cli " + std::string(CommandName(command)) +
      (command == Command::kReport ? " [OPTION]... [FILE]...\n"
       : command == Command::kDb   ? " init --db CONNINFO\n       velmir-cli db add-station NAME "
                                     "--login ROLE --db CONNINFO\n"
       : command == Command::kJob
           ? " save -o JOB.vjob --chip NAME --image FILE [OPTION]...\n"
             "       velmir-cli job show|verify JOB [--trust DIR]... [--json]\n"
             "       velmir-cli job sign JOB --key KEY.pem\n"
           : " [OPTION]...\n");
  for (const CommandEntry& entry : kCommands) {
    if (entry.command == command) text += std::string(entry.summary) + ".\n";
  }
  text += "\nOptions:\n";
  // GroupsOf gives just kAll for job, because its action decides the rest. Help for job covers all
  // its actions in one page, so their groups are put together here by hand and must follow
  // JobGroupsOf.
  const unsigned groups = command == Command::kJob
                              ? kAll | kJob | kImage | kJobSave | kSign | kTrust
                              : GroupsOf(command);
  auto add = [&text](std::string_view left, std::string_view right) {
    std::string line = "  " + std::string(left);
    // Descriptions start at column 28. A left part too long for that still gets one space before
    // its description, which then starts further right.
    line.resize(std::max<std::size_t>(line.size() + 1, 28), ' ');
    text += line + std::string(right) + "\n";
  };
  if ((groups & kJob) != 0) {
    add("--chip NAME", "chip as in the catalogue, e.g. MT5725xx (required)");
  }
  if ((groups & kImage) != 0) {
    add("--image FILE", "image file: binary, Intel HEX, S-record");
    add("--raw", "load a binary-named image that holds record text as its bytes");
  }
  if ((groups & kRead) != 0) add("--out FILE", "where the chip's contents go (binary)");
  // The ranges and defaults in these texts are written by hand and repeat the bounds in
  // OptionTable, such as 300 to 1500 for --chip-in-ms; a change there has to be made here too.
  if ((groups & kJob) != 0) {
    add("--voltage V", "supply 3.3, 5.0 or 1.8 (default: the chip's)");
    add("--i2c-clock KHZ", "100, 200, 400, 600, 800 or 1000 (default: the chip's)");
    add("--power-on-ms N", "power-on settle time, 10-2000 (default 100)");
    add("--power-down-ms N", "power-down time, 100-2000 (default 500)");
    add("--keep-power", "keep the supply on after programming");
    add("--not-blank-error", "a chip that is not blank is an error");
    add("--auto-detect", "detect chips automatically");
    add("--chip-in-ms N", "chip-in time, 300-1500 (default 500)");
    add("--take-off-ms N", "take-off time, 300-2000 (default 500)");
    add("--quantity N", "stop after N chips, 0-1000000");
    add("--device-address X", "device address (default: the chip's)");
    add("--hvp", "high-voltage programming (chips that offer it)");
    add("--no-clock-out", "no 13 MHz clock output (chips that offer it)");
    add("--sn START", "write serial numbers from START");
    add("--sn-increment X", "serial-number increment (default 0x01)");
    add("--sn-address X", "serial-number address (default 0x0000FFF0)");
    add("--sn-ascii", "ASCII serial numbers");
    add("--sn-decimal", "decimal serial numbers");
    // With START 100, X 1 and four units, unit 2 begins at 101 and goes on by 4: 101, 105, 109.
    add("--sn-split", "each unit its own serial numbers: unit k of n from START+(k-1)*X by n*X");
  }
  if ((groups & kImage) != 0) {
    add("--fixed-data ADDR:TEXT", "write TEXT into the image at ADDR (may be repeated)");
  }
  if ((groups & kFollow) != 0) {
    // Both groups together mean download, where following is a choice; monitor has just kFollow
    // and does it anyway, so its help leaves the option out.
    if ((groups & kImage) != 0) add("--monitor", "then follow off-line production");
    add("--cycles N", "stop after N finished cycles in all");
  }
  if ((groups & kUnits) != 0) {
    add("--units LIST", "only these channels, e.g. 1,3 (default all)");
    add("--ports NAMES", "the channels' ports in order, by name or USB serial number");
    add("--search-ms N", "how long the search waits for units (default 1500)");
    add("--layout FILE", "put each unit on its channel as the station layout FILE says");
    add("--save-layout FILE", "save which unit is on which channel as a station layout");
    add("--log auto|none|FILE", "the run log at the end (default auto: MTx_<date>_<time>.log)");
    add("--log-mode MODE", "new, overwrite or append (for --log FILE; default new)");
    add("--station NAME", "the record's station (default: $VELMIR_STATION, the host name)");
    add("--operator NAME", "the record's operator (default: $VELMIR_OPERATOR)");
    add("--work-order TEXT", "the record's work order (default: $VELMIR_WORK_ORDER)");
    add("--stall-after S", "a silent unit in production is stalled after S s (default 10)");
    add("--db CONNINFO", "also store the record in PostgreSQL (default: $VELMIR_DB)");
    add("--db-drain S", "at the end the database gets S s for the last lines (default 3)");
  }
  // Ship is not in the units group, so it gets its own lines for options that also appear above.
  // The wording differs because the options mean something else here and the default wait is 60
  // seconds, not 3.
  if ((groups & kShip) != 0) {
    add("--db CONNINFO", "the central store (default: $VELMIR_DB)");
    add("--station NAME",
        "the station the lines were stored under (default: $VELMIR_STATION, "
        "the host name)");
    add("--db-drain S", "wait at most S s for the database (default 60)");
  }
  if ((groups & kDbAdmin) != 0) {
    add("--db CONNINFO", "the central store, as its owner (default: $VELMIR_DB)");
    add("--login ROLE", "add-station: the login that stores the station's lines");
  }
  if ((groups & kJobSave) != 0) {
    add("-o, --output JOB", "save: the job file to write");
    add("--name TEXT", "save: the job's name");
    add("--description TEXT", "save: what the job is for");
    add("--locked", "save: the job opens in operator mode (needs --password-file)");
    add("--password-file FILE", "save: the engineer's password, the file's first line");
    add("--ask-id", "save: the short id is asked before the first Download");
    add("--allow LIST", "save: the operations allowed (download,program,read,monitor; all)");
  }
  if ((groups & kSign) != 0) add("--key KEY.pem", "sign: the Ed25519 private key");
  if ((groups & kJobUse) != 0) {
    add("--job JOB", "the job file in place of --chip, --image and the job's options");
    add("--confirm ID", "the job's short id, when the job asks for it");
  }
  if ((groups & kTrust) != 0) {
    add("--trust DIR",
        "trusted public keys (default $XDG_CONFIG_HOME/velmir/trusted-keys, "
        "/etc/velmir/trusted-keys)");
  }
  if ((groups & kWizard) != 0) add("--port NAME", "the unit's port (default: the first listed)");
  if ((groups & kReport) != 0) {
    add("FILE", "production record files (default: Production_*.csv of --workdir)");
    add("--from TIME", "only chips from TIME on, ISO 8601 (2026-12-15, 2026-12-15T06:00)");
    add("--to TIME", "only chips up to TIME (a date alone: the whole day)");
    add("--html FILE", "also write the report as one self-contained page");
    add("--db CONNINFO", "the records of every station from the central store instead");
  }
  add("--workdir DIR", "start folder: bootloader files, logs (default .)");
  // Left out for report, where ParseCommandLine refuses the option.
  if ((groups & kReport) == 0) add("--json", "one JSON object per event on standard output");
  add("--quiet", "print only results and counts (and errors)");
  if ((groups & kUnits) != 0) add("--verbose", "also each unit's traffic summary at the end");
  add("-h, --help", "show this help");
  return text;
}

}  // namespace velmir::cli
