#include "cli/preflight.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "cli/cli_shell.h"
#include "cli/exit_codes.h"
#include "files/system_reason.h"

namespace velmir::cli {
namespace {

namespace fs = std::filesystem;

// The exit status a problem of the job ends the run with.
int ExitCodeOf(gang::JobProblemKind kind) {
  switch (kind) {
    case gang::JobProblemKind::kBadNumber:
    case gang::JobProblemKind::kBadFixedData:
      return kExitUsage;
    case gang::JobProblemKind::kUnfitFolder:
      return kExitFileError;
    case gang::JobProblemKind::kNoChip:
    case gang::JobProblemKind::kNoImage:
    case gang::JobProblemKind::kImageTooLarge:
    case gang::JobProblemKind::kNoBootloader:
      break;
  }
  return kExitPrecondition;
}

// A pipe, a FIFO or a device: what is read from it is gone. A missing file is not one (the
// check tells that with its own message).
bool GivesItsBytesOnce(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

gang::JobOperation JobOperationOf(Command command) {
  switch (command) {
    case Command::kProgram:
      return gang::JobOperation::kProgram;
    case Command::kRead:
      return gang::JobOperation::kReadChip;
    case Command::kMonitor:
      return gang::JobOperation::kMonitoring;
    default:
      return gang::JobOperation::kDownload;
  }
}

// The job as the run will take it, up to the click that would start the units.
int CheckJob(const CliOptions& options, Console& console) {
  if (options.command != Command::kMonitor && !CatalogueSeriesOf(options.chip)) {
    return kExitSuccess;  // the command line has told this already
  }
  // A pipe or a FIFO gives its bytes once: the run reads it (waiting, and stopped by SIGINT)
  // and judges the rest of the job then.
  if ((options.command == Command::kDownload || options.command == Command::kProgram) &&
      !options.job && GivesItsBytesOnce(options.image)) {
    return kExitSuccess;
  }
  const std::vector<gang::JobProblem> problems =
      gang::ValidateJob(JobRequestOf(options), gang::IsoLocalTimeNow());
  if (problems.empty()) return kExitSuccess;
  for (const gang::JobProblem& problem : problems) console.Box(LevelOf(problem.box), problem.text);
  // The core's box names the bootloader file only: a user who started in another folder is
  // told where it was looked for.
  for (const gang::JobProblem& problem : problems) {
    if (problem.lookedFor.empty()) continue;
    console.Box(BoxLevel::kError,
                "the bootloader file " + problem.lookedFor.filename().string() +
                    " was looked for in the work folder " + StartFolderOf(options.workdir) +
                    ": put it there, or give the folder that holds it with --workdir");
  }
  return ExitCodeOf(problems.back().kind);
}

}  // namespace

int StartExitCode(gang::StartResult result) {
  switch (result) {
    case gang::StartResult::kBadNumber:
      return kExitUsage;  // a field that is no number
    case gang::StartResult::kRefused:
      return kExitPrecondition;
    case gang::StartResult::kNoRecord:
      return kExitFileError;  // the work folder takes no record
    case gang::StartResult::kNoUnit:
    case gang::StartResult::kStarted:
      break;
  }
  return kExitSuccess;
}

std::string StartFolderOf(const fs::path& workdir) {
  std::error_code ec;
  fs::path start = fs::absolute(workdir, ec).lexically_normal();
  if (ec) start = workdir;
  if (start.has_parent_path() && !start.has_filename()) start = start.parent_path();
  return start.string();
}

std::string WhyNotWritable(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return "is a folder";
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (!fs::exists(folder, ec)) return "the folder " + folder.string() + " does not exist";
  if (!fs::is_directory(folder, ec)) return folder.string() + " is not a folder";
  // A new file goes beside the target and is renamed over it: the folder must take files.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return "the folder " + folder.string() + ": " + files::SystemReason(errno);
  }
  return {};
}

gang::JobRequest JobRequestOf(const CliOptions& options) {
  gang::JobRequest job;
  job.operation = JobOperationOf(options.command);
  job.chip = options.chip;
  job.image = options.image;
  job.imageRule = RecordTextRuleOf(options);
  for (const std::string& item : options.fixedData) {
    const std::size_t colon = item.find(':');
    job.fixedData.push_back({item.substr(0, colon),
                             colon == std::string::npos ? std::string() : item.substr(colon + 1)});
  }
  job.form = options.form;
  job.workFolder = StartFolderOf(options.workdir);
  if (options.job) {
    job.imageBytes = &options.job->image;
    job.bootloader = options.jobBootloader.get();
  }
  job.followChip = [&options](gang::FormOptions& form, const gang::ChipChangeView& change) {
    ApplyChipDefaults(form, options, change);
  };
  return job;
}

void ApplyChipDefaults(gang::FormOptions& form, const CliOptions& options,
                       const std::optional<gang::ChipChangeView>& change) {
  if (!change) return;
  if (!options.deviceAddressGiven) form.EditDevAddr = change->devAddrText;
  if (!options.clockGiven) form.RadioGroupSpd = change->clockIndex;
  if (!options.voltageGiven) form.RadioGpVolt = change->voltIndex;
}

int CheckBeforePorts(const CliOptions& options, Console& console) {
  if (options.command == Command::kRead) {
    if (const std::string why = WhyNotWritable(options.out); !why.empty()) {
      console.Box(BoxLevel::kError, "--out " + options.out.string() + ": " + why);
      return kExitFileError;
    }
  }
  if (options.log != "auto" && options.log != "none") {
    if (const std::string why = WhyNotWritable(options.log); !why.empty()) {
      console.Box(BoxLevel::kError, "--log " + options.log + ": " + why);
      return kExitFileError;
    }
  }
  switch (options.command) {
    case Command::kDownload:
    case Command::kProgram:
    case Command::kRead:
    case Command::kMonitor:
      return CheckJob(options, console);
    default:
      return kExitSuccess;
  }
}

}  // namespace velmir::cli
