#include "cli/gang_session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "cli/exit_codes.h"
#include "cli/preflight.h"
#include "gang/chips/chip_catalogue.h"

namespace velmir::cli {
namespace {

using std::chrono::milliseconds;

// The core ends every operation by its own time-outs; this only guards against a core that
// would not.
constexpr milliseconds kOperationLimit{60 * 60 * 1000};
constexpr milliseconds kForever{std::chrono::hours(24 * 365)};
// How long following off-line production waits for a lost unit to come back.
constexpr milliseconds kReattachWait{10000};

std::optional<std::size_t> SeriesOf(const std::string& chip) {
  for (std::size_t series = 0; series < gang::kSeriesTable.size(); ++series) {
    for (std::string_view name : gang::SeriesChipNames(series)) {
      if (name == chip) return series;
    }
  }
  return std::nullopt;
}

std::string CatalogueNames() {
  std::string names;
  for (std::size_t series = 0; series < gang::kSeriesTable.size(); ++series) {
    for (std::string_view name : gang::SeriesChipNames(series)) {
      names += (names.empty() ? "" : ", ") + std::string(name);
    }
  }
  return names;
}

shell::Operation OperationOf(Command command) {
  switch (command) {
    case Command::kDownload:
      return shell::Operation::kDownload;
    case Command::kProgram:
      return shell::Operation::kProgram;
    case Command::kRead:
      return shell::Operation::kReadChip;
    default:
      return shell::Operation::kMonitoring;
  }
}

const char* PhaseOf(Command command) {
  return shell::OperationName(OperationOf(command));
}

}  // namespace

GangSession::GangSession(const CliOptions& options, Console& console,
                         std::function<bool()> stopRequested)
    : options_(options),
      console_(console),
      stopRequested_(std::move(stopRequested)),
      boxes_(console),
      events_(console),
      shell_(console, boxes_),
      form_(options.form) {
  std::string traceError;
  trace_ = link::WireTrace::FromEnvironment(&traceError);
  if (!traceError.empty()) {
    TellError(stderr, std::string(link::kTraceVariable) + ": " + traceError);
    traceUnwritten_ = std::getenv(link::kTraceVariable);
  }
  if (trace_) {
    trace_->OnWriteFailed = [this](const std::string& why) {
      console_.Box(BoxLevel::kError, "wire trace: line not written: " + why);
    };
  }
  if (!trace_ && options_.verbose) trace_ = link::WireTrace::Counting();
  std::array<link::SerialPort*, gang::kChannelCount> ports{};
  for (int n = 1; n <= gang::kChannelCount; ++n) {
    const auto i = static_cast<std::size_t>(n - 1);
    if (!options_.units.test(i)) {
      ports[i] = &standby_[i];
      continue;
    }
    auto tty = std::make_unique<link::posix::TtyPort>();
    loop_.Add(*tty);
    std::unique_ptr<link::SerialPort> port = std::move(tty);
    if (trace_) port = std::make_unique<link::TracedPort>(std::move(port), n, *trace_);
    ports[i] = port.get();
    owned_[i] = std::move(port);
  }
  core_ = std::make_unique<gang::GangCore>(shell_, ports);
  core_->WriteFilesInBackground();
  shell_.Attach(*core_);
  shell_.SetLineEvents(&events_);
  shell_.ChoosePorts(options_.ports);
  events_.Attach(*core_);
  core_->SetRecordIdentity(options_.identity);
  if (options_.job) core_->SetReleasedJob(options_.job->name, options_.jobId);
  core_->SetStallTime(std::chrono::seconds(options_.stallAfterS));
  if (!options_.db.empty()) {
    store::SenderConfig config;
    config.conninfo = options_.db;
    config.folder = StartFolderOf(options_.workdir);
    config.station = core_->Identity().station;
    sender_ = std::make_unique<store::RecordSender>(std::move(config));
    sender_->Start();
  }
  for (const int fd : watch_.Fds()) {
    loop_.Watch(fd, [this] {
      if (watch_.Drain()) core_->PortsChanged();
    });
  }
  loop_.OnTick = [this] {
    core_->Tick();
    events_.Tick();
    TellDb();
    console_.Flush();
  };
}

GangSession::~GangSession() = default;

void GangSession::TellDb() {
  if (!sender_) return;
  for (const store::DbEvent& event : sender_->TakeEvents()) events_.Db(event, sender_->Database());
}

GangSession::Wait GangSession::Until(const std::function<bool()>& done, milliseconds limit) {
  // Lines wait for the loop's tick while it runs; what follows the loop sees them out.
  struct Held {
    Console& console;
    explicit Held(Console& c) : console(c) { console.HoldOutput(true); }
    ~Held() { console.HoldOutput(false); }
  } held(console_);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    boxes_.Drain();
    console_.Refresh();
    if (done()) return Wait::kDone;
    if (stopRequested_()) {
      interrupted_ = true;
      return Wait::kStopped;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Wait::kDone;
    loop_.RunOnce(std::min<std::chrono::nanoseconds>(deadline - now, milliseconds(100)));
  }
}

bool GangSession::ChannelChosen(int number) const {
  return options_.units.test(static_cast<std::size_t>(number - 1));
}

int GangSession::Run() {
  if (const int code = Search(); code != kExitSuccess) return Finish(code);
  if (options_.command == Command::kSearch) return Finish(ListFoundUnits());
  if (options_.command == Command::kMonitor) {
    const int code = StartExitCode(core_->StartMonitoring());
    boxes_.Drain();
    return Finish(code == kExitSuccess ? Follow({}) : code);
  }
  if (const int code = ChooseChipAndImage(); code != kExitSuccess) return Finish(code);
  std::array<bool, gang::kChannelCount> failed{};
  const int code = Operate(failed);
  // A unit that failed its start leaves the others producing on their own: their chips are
  // followed and recorded as usual, and the failure still decides the status.
  const bool anyProducing = [&] {
    for (int n = 1; n <= gang::kChannelCount; ++n) {
      const auto i = static_cast<std::size_t>(n - 1);
      if (!failed[i] && core_->Channel(n).Connected && ChannelChosen(n)) return true;
    }
    return false;
  }();
  if (!options_.follow || !(code == kExitSuccess || (code == kExitUnitFailed && anyProducing))) {
    return Finish(code);
  }
  const int followed = Follow(failed);
  return Finish(followed == kExitSuccess ? code : followed);
}

int GangSession::Search() {
  if (!options_.layout.empty()) {
    const bool loaded = core_->UseStationLayout(options_.layout);
    boxes_.Drain();
    if (!loaded) return kExitUsage;
  }
  core_->Start(StartFolderOf(options_.workdir));
  for (const std::string& port : shell_.MissingPorts()) {
    const std::string busy = BusyPortsText(port);
    console_.Box(BoxLevel::kError, "port " + port +
                                       " is not listed (by name or USB serial number): " +
                                       (busy.empty() ? "" : busy + "; ") + ListedPortsText());
  }
  // The ports after a missing one would take its channel, and their records its number.
  if (!shell_.MissingPorts().empty()) return kExitNoUnit;
  const std::size_t listed = core_->PortList().items.size();
  const OutcomeTally& outcomes = shell_.Outcomes();
  auto found = [&](int n) {
    // Answered the search, and not lost since.
    const auto last = outcomes.LastOn(n);
    return last && last->operation == shell::Operation::kSearch && last->Succeeded();
  };
  // The channels probed are those whose port the search opened.
  auto allAnswered = [&] {
    for (int n = 1; n <= gang::kChannelCount; ++n) {
      if (ChannelChosen(n) && core_->Channel(n).Port->IsOpen() && !found(n)) return false;
    }
    return true;
  };
  if (Until(allAnswered, milliseconds(options_.searchMs)) == Wait::kStopped) {
    return kExitInterrupted;
  }
  for (int n = 1; n <= gang::kChannelCount; ++n) {
    if (found(n)) return kExitSuccess;
  }
  const std::string busy = BusyPortsText({});
  if (listed == 0) {
    console_.Box(BoxLevel::kError,
                 "no unit found: " + (busy.empty() ? std::string("no port may hold one") : busy));
  } else {
    console_.Box(BoxLevel::kError,
                 "no unit found on the listed ports" + (busy.empty() ? "" : "; " + busy));
  }
  return kExitNoUnit;
}

std::string GangSession::ListedPortsText() const {
  const std::vector<std::string>& names = shell_.ListedPorts();
  std::string text = names.empty() ? "no port is listed" : "the listed ports are ";
  for (std::size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "" : ", ") + names[i];
  return text + " (see velmir-cli ports)";
}

std::string GangSession::BusyPortsText(const std::string& only) const {
  // Held ports are left out of every listing: the usual cause is another velmir-cli or the
  // window still driving the units.
  std::string text;
  for (const link::BusyPort& port : shell_.BusyPorts()) {
    if (!only.empty() && port.name != only) continue;
    text += (text.empty() ? "" : "; ") + std::string("port ") + port.name + " is in use";
    if (port.holderPid > 0) {
      text += " by process " + std::to_string(port.holderPid);
      if (!port.holderName.empty()) text += " (" + port.holderName + ")";
    }
  }
  return text;
}

int GangSession::ListFoundUnits() {
  if (!options_.saveLayout.empty()) {
    const bool saved = core_->SaveStationLayoutTo(options_.saveLayout);
    boxes_.Drain();
    if (!saved) return kExitFileError;
  }
  for (int n = 1; n <= gang::kChannelCount; ++n) {
    const gang::ChannelView& channel = core_->Channel(n);
    if (!channel.Connected) continue;
    const std::string port = channel.Port->CommName();
    console_.Record("unit",
                    {Console::Field::Number("channel", n), Console::Field::Text("port", port),
                     Console::Field::Text("unit", channel.UnitName)},
                    "Device " + std::to_string(n) + "  " + port + "  " + channel.UnitName);
  }
  return kExitSuccess;
}

int GangSession::ChooseChipAndImage() {
  const std::optional<std::size_t> series = SeriesOf(options_.chip);
  if (!series) {
    console_.Box(BoxLevel::kError,
                 "unknown chip '" + options_.chip + "'; the catalogue has: " + CatalogueNames());
    return kExitUsage;
  }
  const gang::ChipChoice choice =
      core_->ChooseChip(*series, options_.chip, options_.jobBootloader.get());
  // A new chip sets the form's chip-dependent fields, as the window does; options given on
  // the command line stand.
  ApplyChipDefaults(form_, options_, choice.change);
  boxes_.Drain();
  if (options_.command == Command::kRead) return kExitSuccess;
  if (options_.job) {
    core_->LoadAppImageBytes(options_.image.string(), options_.job->image);
  } else {
    core_->LoadAppImage(options_.image, RecordTextRuleOf(options_));
  }
  boxes_.Drain();
  // A pipe or a FIFO as the image is waited for; SIGINT ends the wait and the run.
  if (stopRequested_()) {
    interrupted_ = true;
    return kExitInterrupted;
  }
  if (core_->Image().ImageLoaded == 0) return kExitPrecondition;
  // "Config S/N Constant" once per --fixed-data, in the order given.
  for (const gang::FixedData& item : JobRequestOf(options_).fixedData) {
    if (!core_->CanWriteFixedData()) return kExitPrecondition;
    // The core's own check, asked first: the run ends on a problem, with the box's words.
    if (const auto problem = gang::job_check::FixedDataProblem(item.address, item.data)) {
      console_.Box(LevelOf(problem->box), problem->text);
      return kExitUsage;
    }
    core_->WriteFixedData(item.address, item.data);
    boxes_.Drain();
  }
  return kExitSuccess;
}

int GangSession::Operate(std::array<bool, gang::kChannelCount>& failedOn) {
  shell_.SetPhase(PhaseOf(options_.command));
  std::array<bool, gang::kChannelCount> eligible{};
  for (int n = 1; n <= gang::kChannelCount; ++n) {
    const gang::ChannelView& channel = core_->Channel(n);
    eligible[static_cast<std::size_t>(n - 1)] = channel.Connected && !channel.Busy;
  }
  const shell::Operation operation = OperationOf(options_.command);
  const OutcomeTally& outcomes = shell_.Outcomes();
  const std::size_t mark = outcomes.Mark();
  gang::StartResult result = gang::StartResult::kNoUnit;
  switch (options_.command) {
    case Command::kDownload:
      result = core_->Download(form_);
      break;
    case Command::kProgram:
      result = core_->Program(form_);
      break;
    default:
      result = core_->ReadChip(form_);
      break;
  }
  // A channel took part when it runs now, or when it ended at once (a refused write).
  std::array<bool, gang::kChannelCount> started{};
  for (int n = 1; n <= gang::kChannelCount; ++n) {
    const auto i = static_cast<std::size_t>(n - 1);
    started[i] = eligible[i] && (core_->Channel(n).Busy || outcomes.Last(n, operation, mark));
  }
  boxes_.Drain();
  if (result != gang::StartResult::kStarted) {
    if (const int code = StartExitCode(result); code != kExitSuccess) return code;
    console_.Box(BoxLevel::kError, "no idle unit to start");
    return kExitNoUnit;
  }

  auto allEnded = [&] {
    for (int n = 1; n <= gang::kChannelCount; ++n) {
      if (started[static_cast<std::size_t>(n - 1)] && core_->Channel(n).Busy) return false;
    }
    return true;
  };
  if (Until(allEnded, kOperationLimit) == Wait::kStopped) return kExitInterrupted;
  boxes_.Drain();

  bool failed = false;
  for (int n = 1; n <= gang::kChannelCount; ++n) {
    if (!started[static_cast<std::size_t>(n - 1)]) continue;
    const gang::ChannelView& channel = core_->Channel(n);
    const bool ok = outcomes.UnitSucceeded(n, operation, mark);
    failed = failed || !ok;
    failedOn[static_cast<std::size_t>(n - 1)] = !ok;
    console_.UnitResult(n, channel.Port->CommName(), channel.UnitName, ok,
                        PhaseOf(options_.command));
  }
  if (failed) return kExitUnitFailed;
  if (options_.command == Command::kRead) {
    const bool saved = core_->SaveAppImage(options_.out);
    boxes_.Drain();
    if (!saved) return kExitFileError;
  }
  return kExitSuccess;
}

long long GangSession::FinishedCycles() const {
  long long cycles = 0;
  for (int n = 1; n <= gang::kChannelCount; ++n) {
    const gang::ChannelView& channel = core_->Channel(n);
    cycles += channel.OkCount + channel.NgCount;
  }
  return cycles;
}

int GangSession::Follow(const std::array<bool, gang::kChannelCount>& failed) {
  shell_.SetPhase("monitor");
  const bool limited = options_.command == Command::kDownload && form_.ChkBoxNumb;
  // A unit that is lost may come back (a loose cable): it is waited for a while.
  std::array<std::optional<std::chrono::steady_clock::time_point>, gang::kChannelCount> lostAt{};
  std::array<bool, gang::kChannelCount> following{};
  auto done = [&] {
    if (options_.cycles > 0 && FinishedCycles() >= options_.cycles) return true;
    const auto now = std::chrono::steady_clock::now();
    bool anyConnected = false;
    bool anyAwaited = false;
    bool allAtLimit = true;
    for (int n = 1; n <= gang::kChannelCount; ++n) {
      const auto i = static_cast<std::size_t>(n - 1);
      const gang::ChannelView& channel = core_->Channel(n);
      // A unit that refused its job produces nothing: waiting for it would never end.
      if (failed[i]) continue;
      if (!channel.Connected) {
        if (following[i] && !lostAt[i]) lostAt[i] = now;
        anyAwaited = anyAwaited || (lostAt[i] && now - *lostAt[i] < kReattachWait);
        continue;
      }
      lostAt[i].reset();
      anyConnected = true;
      allAtLimit = allAtLimit && channel.OkCount >= form_.SpinEditNumb;
    }
    // Nothing left to follow: every unit lost for good, or every unit at its quantity limit.
    return (!anyConnected && !anyAwaited) || (anyConnected && limited && allAtLimit);
  };
  for (int n = 1; n <= gang::kChannelCount; ++n) {
    const auto i = static_cast<std::size_t>(n - 1);
    following[i] = core_->Channel(n).Connected && !failed[i];
  }
  const std::size_t mark = shell_.Outcomes().Mark();
  const Wait wait = Until(done, kForever);
  PrintCounts();
  if (wait == Wait::kStopped) return kExitInterrupted;
  for (int n = 1; n <= gang::kChannelCount; ++n) {
    // Lost while producing, and not back: a unit replugged in time went on with its counts.
    if (following[static_cast<std::size_t>(n - 1)] && shell_.Outcomes().Lost(n, mark) &&
        !core_->Channel(n).Connected) {
      return kExitUnitFailed;
    }
  }
  return kExitSuccess;
}

void GangSession::PrintCounts() {
  countsPrinted_ = true;
  long long ok = 0;
  long long ng = 0;
  for (int n = 1; n <= gang::kChannelCount; ++n) {
    const gang::ChannelView& channel = core_->Channel(n);
    if (!ChannelChosen(n) || (!channel.Connected && channel.OkCount + channel.NgCount == 0)) {
      continue;
    }
    console_.Counts(n, channel.OkCount, channel.NgCount);
    ok += channel.OkCount;
    ng += channel.NgCount;
  }
  console_.Counts(0, ok, ng);
}

gang::LogSettings GangSession::RunLogSettings() const {
  gang::LogSettings log;
  if (options_.log == "none") {
    log.LogEnabled = false;
  } else if (options_.log != "auto") {
    log.AutoLogName = false;
    // A file named on the command line is where the shell says, as any other argument.
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::absolute(options_.log, ec);
    log.LogFileName = (ec ? std::filesystem::path(options_.log) : file).string();
    log.LogFileMode = options_.logMode == LogMode::kAppend      ? gang::kLogModeAppend
                      : options_.logMode == LogMode::kOverwrite ? gang::kLogModeOverwrite
                                                                : gang::kLogModeNew;
  }
  return log;
}

int GangSession::Finish(int code) {
  if (interrupted_) {
    code = kExitInterrupted;
    if (options_.command != Command::kSearch && !countsPrinted_) PrintCounts();
  }
  // Units that finished their download produce on their own while the command waits for
  // the others: what they recorded is told even when production was not followed.
  if (!countsPrinted_ && options_.command != Command::kSearch && FinishedCycles() > 0) {
    PrintCounts();
  }
  console_.EndProgress();
  for (int n = 1; options_.verbose && n <= gang::kChannelCount; ++n) {
    if (trace_->Tally(n).opened) {
      ReportTraffic(console_, n, core_->Channel(n).Port->CommName(), trace_->Tally(n));
    }
  }
  const std::size_t unwrittenBefore = core_->Unwritten().files.size();
  const bool logged = core_->Close(RunLogSettings());
  boxes_.Drain();
  // The run log, or a file that closing finished, could not be written.
  if ((!logged || core_->Unwritten().files.size() > unwrittenBefore) && code == kExitSuccess) {
    code = kExitFileError;
  }
  if (TellUnwritten() && (code == kExitSuccess || code == kExitUnitFailed)) {
    code = kExitFileError;
  }
  if (sender_) {
    // The last lines get a moment to reach the database; those that do not wait in the
    // record and go with the next run that has the database.
    const bool drained = sender_->Drain(std::chrono::seconds(options_.dbDrainS));
    sender_->Stop();
    TellDb();
    // A record line that can never be stored is lost to the database: the run says so.
    if (events_.DbRecordErrors() != 0 && code == kExitSuccess) code = kExitFileError;
    if (!drained) {
      events_.Db({store::DbState::kDown,
                  "not every record line reached the database yet: they wait in the record "
                  "files and go with the next run",
                  0},
                 sender_->Database());
    }
    console_.Flush();
  }
  return code;
}

bool GangSession::TellUnwritten() {
  const gang::UnwrittenFiles& unwritten = core_->Unwritten();
  std::vector<std::string> files = unwritten.files;
  std::uint64_t traceLines = 0;
  if (!traceUnwritten_.empty()) files.push_back(traceUnwritten_);
  if (trace_ && trace_->LinesMissing() != 0) {
    traceLines = trace_->LinesMissing();
    files.push_back(trace_->File());
  }
  if (unwritten.recordLinesMissing == 0 && files.empty()) return false;
  std::string text = "not everything was written:";
  if (unwritten.recordLinesMissing != 0) {
    text +=
        " " + std::to_string(unwritten.recordLinesMissing) + " production record line(s) missing;";
  }
  if (traceLines != 0) text += " " + std::to_string(traceLines) + " wire trace line(s) missing;";
  text += " files not written: ";
  for (std::size_t i = 0; i < files.size(); ++i) text += (i == 0 ? "" : ", ") + files[i];
  console_.Box(BoxLevel::kError, text);
  return true;
}

}  // namespace velmir::cli
