// The checks a job meets before any unit is touched, as one call that changes nothing the
// core holds and shows nothing: the chip, the image, the bootloader, the form's number fields
// and serial ranges, the fixed data and the work folder. Each problem is typed and carries the
// text of the box the window shows for it, so that a front end without boxes (velmir-cli, a
// station service) tells the same words and decides from the type.
//
// Contract:
//  - ValidateJob() opens no port, lists none, writes no file (the work folder's trial file is
//    removed again, see gang/work_folder.h) and shows nothing; it reads the image and the
//    chip's bootloader as a click would.
//  - The problems come in the order the window's boxes would; the last is the one that stops
//    the job (those before it led to it: the box of a missing bootloader file comes before
//    "Please Load BootLoader Firmware first!"). None: the job would start.
//  - GangCore's own start paths (Download, Program, Read Chip, monitoring) refuse with the
//    same checks over what it holds, one box per problem.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gang/channel/channel.h"
#include "gang/chips/app_image.h"
#include "gang/chips/bootloader.h"
#include "gang/chips/chip_catalogue.h"
#include "gang/chips/chip_choice.h"
#include "gang/job/form_options.h"
#include "gang/job/job.h"
#include "gang/shell/shell.h"

namespace velmir::gang {

enum class JobProblemKind {
  kNoChip,         // no chip chosen, or a name the catalogue does not have
  kNoImage,        // no image loaded: the file is missing, unreadable or holds no data
  kImageTooLarge,  // the image's data reaches past what the chip takes
  kNoBootloader,   // the chip's bootloader file is missing or unreadable
  kBadNumber,      // a number field of the form is no number, or serial ranges do not fit
  kBadFixedData,   // fixed data that is empty, or an address that is no number
  kUnfitFolder,    // the work folder takes no production record or logs
};

// "no chip", "no image", "image too large", "no bootloader", "bad number", "bad fixed data",
// "unfit folder".
std::string_view JobProblemName(JobProblemKind kind);

struct JobProblem {
  JobProblemKind kind;
  BoxKind box;       // how the window shows it
  std::string text;  // the box's text, as the window shows it
  // kNoBootloader for a file that is not there: where it was looked for.
  std::filesystem::path lookedFor = {};
  bool operator==(const JobProblem&) const = default;
};

enum class JobOperation { kDownload, kProgram, kReadChip, kMonitoring };

struct FixedData {
  std::string address;  // as typed: "0xFFF0"
  std::string data;     // the text to write there
};

struct JobRequest {
  JobOperation operation = JobOperation::kDownload;
  std::string chip;             // a catalogue name: "MT5725xx"
  std::filesystem::path image;  // not read for Read Chip and monitoring
  RecordTextRule imageRule = {RecordTextTake::kRefuse, {}};
  std::vector<FixedData> fixedData;  // written in this order
  FormOptions form;
  std::filesystem::path workFolder;  // the start folder: bootloaders, record, logs
  // How the form follows a newly chosen chip (its address, clock and supply), as the window's
  // fields do; none: the form stands as given.
  std::function<void(FormOptions&, const ChipChangeView&)> followChip = {};
  // A job file's pieces in place of the files (none: the files): the image buffer's bytes
  // (`image` then only names them) and the chip's bootloader file. They must outlive the call.
  const std::vector<std::uint8_t>* imageBytes = nullptr;
  const BootloaderBytes* bootloader = nullptr;
};

// isoTime names the day's record, as Shell::IsoTimeNow gives it.
std::vector<JobProblem> ValidateJob(const JobRequest& job, std::string_view isoTime);

// The single checks, over what a core holds; each returns the problem or nothing.
namespace job_check {

// The chip, the image and the bootloader, in the order the operation's click asks for them.
std::optional<JobProblem> MissingPiece(JobOperation operation, const TChipParams& chip,
                                       const AppImage& image, const Bootloader& boot);
// The form's number fields as GatherSettings reads them (on copies: nothing is said).
std::optional<JobProblem> NumberProblem(const FormOptions& form, const TChipParams& chip,
                                        const JobSettings& settings);
// The serial-number ranges of the units that take part.
std::optional<JobProblem> SerialRangeProblem(const FormOptions& form, const JobSettings& settings,
                                             const std::array<bool, kChannelCount>& takesPart);
std::optional<JobProblem> FixedDataProblem(std::string_view address, std::string_view data);
std::optional<JobProblem> FolderProblem(const std::filesystem::path& folder,
                                        std::string_view isoTime);

}  // namespace job_check

}  // namespace velmir::gang
