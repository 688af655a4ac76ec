#include "cli/preflight.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <deque>
#include <functional>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/gang_session.h"
#include "files/system_reason.h"
#include "gang/chips/bootloader.h"
#include "gang/gang_core.h"

namespace velmir::cli {
namespace {

namespace fs = std::filesystem;

// The core's effects during the check: no port is listed, lines are dropped, boxes are kept
// to be judged (and told only when the check refuses the run).
class CheckShell final : public gang::Shell {
 public:
  void PaneLineAdded(std::string_view) override {}
  void PaneCleared() override {}
  void InfoPanelChanged(std::string_view) override {}
  void GaugeChanged(int, const gang::GaugeView&) override {}
  void PortBoxChanged(const gang::PortBox&) override {}
  void ImageViewChanged(std::uint32_t) override {}
  void ChipSettingPageShown() override {}
  void ShowMessageBox(gang::BoxKind kind, std::string_view text,
                      std::function<void()> onClosed) override {
    queued_.push_back({kind, std::string(text), std::move(onClosed)});
  }
  gang::DateTimeTexts DateTimeNow() override { return clock_.Now(); }
  std::vector<link::ListedPort> ListSerialPorts(link::PortListNotes&) override { return {}; }

  struct Box {
    gang::BoxKind kind;
    std::string text;
    std::function<void()> onClosed;
  };

  // Closes every queued box, as the run's loop would; returns how many were shown before.
  std::size_t Drain() {
    const std::size_t before = shown_.size();
    while (!queued_.empty()) {
      Box box = std::move(queued_.front());
      queued_.pop_front();
      std::function<void()> onClosed = std::move(box.onClosed);
      shown_.push_back(std::move(box));
      if (onClosed) onClosed();
    }
    return before;
  }
  const std::vector<Box>& Shown() const { return shown_; }

 private:
  std::deque<Box> queued_;
  std::vector<Box> shown_;
  gang::LocalDateTime clock_;
};

// Tells the boxes shown since `from` and returns code.
int Refuse(const CheckShell& shell, std::size_t from, Console& console, int code) {
  for (std::size_t i = from; i < shell.Shown().size(); ++i) {
    console.Box(LevelOf(shell.Shown()[i].kind), shell.Shown()[i].text);
  }
  return code;
}

// A pipe, a FIFO or a device: what is read from it is gone. A missing file is not one (the
// core tells that with its own message).
bool GivesItsBytesOnce(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// The chip's bootloader is a file of a fixed name in the work folder; the core's box names
// the file only, so a user who started in another folder is told where it was looked for.
void TellBootloaderLookedFor(const gang::GangCore& core, const CliOptions& options,
                             Console& console) {
  if (core.Boot().BootLoaded != 0) return;
  const std::optional<gang::BootloaderRow> row =
      gang::BootloaderRowFor(core.Chip().ChipSeries, core.Chip().ChipCode);
  if (!row) return;
  const std::string folder = StartFolderOf(options.workdir);
  const std::string_view name = gang::BootloaderFileFor(*row).fileName;
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::path(folder) / name, ec)) return;
  console.Box(BoxLevel::kError, "the bootloader file " + std::string(name) +
                                    " was looked for in the work folder " + folder +
                                    ": put it there, or give the folder that holds it with "
                                    "--workdir");
}

// A core started in the run's work folder whose every channel's port never opens: the checks
// take it as far as the click that would start the units.
struct StandbyCore {
  explicit StandbyCore(const CliOptions& options) {
    core.Start(StartFolderOf(options.workdir));
    shell.Drain();
  }

  CheckShell shell;
  std::array<StandbyPort, gang::kChannelCount> standby;
  std::array<link::SerialPort*, gang::kChannelCount> ports = [this] {
    std::array<link::SerialPort*, gang::kChannelCount> all{};
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = &standby[i];
    return all;
  }();
  gang::GangCore core{shell, ports};
};

// The job taken by the core as the run will take it, up to the click that would start the
// units; every channel's port is one that never opens.
int CheckJob(const CliOptions& options, Console& console) {
  const std::optional<std::size_t> series = CatalogueSeriesOf(options.chip);
  if (!series) return kExitSuccess;  // the command line has told this already
  StandbyCore standby(options);
  CheckShell& shell = standby.shell;
  gang::GangCore& core = standby.core;

  std::size_t from = shell.Shown().size();
  const gang::ChipChoice choice = core.ChooseChip(*series, options.chip);
  shell.Drain();
  gang::FormOptions form = options.form;
  ApplyChipDefaults(form, options, choice.change);
  if (options.command == Command::kRead) {
    if (core.Boot().BootLoaded == 0) {
      Refuse(shell, from, console, kExitPrecondition);
      TellBootloaderLookedFor(core, options, console);
      return kExitPrecondition;
    }
    return kExitSuccess;
  }
  // A pipe or a FIFO gives its bytes once: the run reads it (waiting, and stopped by SIGINT)
  // and judges the rest of the job then.
  if (GivesItsBytesOnce(options.image)) return kExitSuccess;
  core.LoadAppImage(options.image, RecordTextRuleOf(options));
  shell.Drain();
  if (core.Image().ImageLoaded == 0) return Refuse(shell, from, console, kExitPrecondition);
  for (const std::string& item : options.fixedData) {
    const std::size_t colon = item.find(':');
    from = shell.Shown().size();
    if (!core.CanWriteFixedData()) return Refuse(shell, from, console, kExitPrecondition);
    const bool written = core.WriteFixedData(item.substr(0, colon), item.substr(colon + 1));
    shell.Drain();
    if (!written || shell.Shown().size() > from) return Refuse(shell, from, console, kExitUsage);
  }
  // With no unit connected the click goes as far as its checks and the gathered settings.
  const gang::StartResult started =
      options.command == Command::kDownload ? core.Download(form) : core.Program(form);
  shell.Drain();
  const int code = StartExitCode(started);
  if (code == kExitSuccess) return code;
  // What the chip choice and the image said belongs to the reason (a missing bootloader).
  Refuse(shell, 0, console, code);
  TellBootloaderLookedFor(core, options, console);
  return code;
}

// Monitoring taken by the core as the run will take it, with no unit connected: the work
// folder must take the production record and the logs.
int CheckMonitoring(const CliOptions& options, Console& console) {
  StandbyCore standby(options);
  CheckShell& shell = standby.shell;
  gang::GangCore& core = standby.core;
  const std::size_t from = shell.Shown().size();
  const int code = StartExitCode(core.StartMonitoring());
  shell.Drain();
  return code == kExitSuccess ? code : Refuse(shell, from, console, code);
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
      return CheckJob(options, console);
    case Command::kMonitor:
      return CheckMonitoring(options, console);
    default:
      return kExitSuccess;
  }
}

}  // namespace velmir::cli
