#include "gang/gang_core.h"

#include <chrono>
#include <stdexcept>
#include <utility>

#include "gang/channel/receive_path.h"
#include "gang/chips/hex_rows.h"
#include "gang/chips/prepare_image.h"
#include "gang/core_state.h"
#include "gang/job/device_report.h"
#include "gang/job/download.h"
#include "gang/job/gather_settings.h"
#include "gang/job/monitoring.h"
#include "gang/job/number_text.h"
#include "gang/job/programming.h"
#include "gang/job/read_chip.h"
#include "gang/job/serial_number.h"
#include "gang/job/sn_split.h"
#include "gang/job/status_text.h"
#include "gang/job_check.h"
#include "gang/production/job_digest.h"
#include "gang/production/run_log.h"
#include "gang/production/text_encoding.h"
#include "gang/reply_dispatch.h"
#include "image/library.h"

namespace velmir::gang {

DeviceChannel& CoreState::Channel(int number) {
  if (number < 1 || number > kChannelCount) {
    throw std::out_of_range("No device channel " + std::to_string(number));
  }
  return channels[static_cast<std::size_t>(number - 1)];
}

void CoreState::ShowDeviceStatus(int device, std::uint8_t code) {
  Channel(device);  // validates the number before anything is shown
  std::string text = StatusText(code);
  std::weak_ptr<CoreState*> alive = self;
  // The pane line follows the box, as the operator acknowledges it; the other channels go
  // on in the meantime.
  shell.ShowMessageBox(BoxKind::kError, text, [alive = std::move(alive), device, text]() {
    if (auto state = alive.lock()) (*state)->pane.AddDeviceLine(device, text);
  });
}

namespace {

// Download and Program start every connected channel that is not busy, from device 1 on.
bool TakesPart(const DeviceChannel& channel) {
  return channel.Connected && !channel.Busy;
}

// Every request carries the shared image, chip and options, read when it is built; while a
// unit is being sent blocks nothing may change them under it.
constexpr const char* kDevicesBusy = "Please wait until all Devices have finished!";

bool IsProgramming(const DeviceChannel& channel) {
  return channel.Busy && (channel.PendingCmd == PendingCommand::kProgramBoot ||
                          channel.PendingCmd == PendingCommand::kProgramMain);
}

bool IsReading(const DeviceChannel& channel) {
  return channel.Busy && channel.PendingCmd == PendingCommand::kRead;
}

// A trial gathering says nothing: only the real one, when the operation goes ahead, does.
struct QuietReporter final : Reporter {
  void InfoLine(std::string_view) override {}
  void EmptyLine() override {}
  void MessageBox(std::string_view) override {}
};

}  // namespace

struct GangCore::State final : CoreState, link::FrameTaker {
  using CoreState::CoreState;

  // A connected channel's frames are replies; any other channel's may be its identify reply.
  void TakeFrame(int number, const link::ReceivedFrame& frame) override {
    DeviceChannel& channel = Channel(number);
    if (channel.Connected) {
      DispatchReply(ops, *idlePackets, channel, frame);
    } else {
      units.TakeIdentifyReply(channel, frame);
    }
  }

  void Tick(DeviceChannel& channel) {
    if (TickChannel(channel) != TickOutcome::kOperationTimedOut) return;
    EndOperation(channel, OutcomeKind::kTimedOut, 0, *this);
  }

  void StartValues() {
    AppImage& img = *image;
    velmir::image::InitialDataBuffer(img.AppBuffer, kAppBufferLastRow, 0xFF);
    img.ImageLoaded = 0;
    img.LoadStart = 0;
    img.LoadEnd = 0;
    img.MtSum = 0;
    img.ImageSum = 0;
    img.ImageCrc = 0;
    chip = TChipParams{};
    range = RangeFields{};
    boot.BootLoaded = 0;
    boot.BootSize = 0x1000;
    boot.BootSum = 0;
    boot.BootCrc = 0;
    settings = JobSettings{};
  }

  void ClosePorts() {
    for (DeviceChannel& channel : channels) {
      if (channel.Port->IsOpen()) channel.Port->Close();
    }
  }

  // A problem of the job: its box, and the command stops.
  bool Refuse(const std::optional<JobProblem>& problem) {
    if (problem) shell.ShowMessageBox(problem->box, problem->text);
    return problem.has_value();
  }
  bool RefuseMissingPiece(JobOperation operation) {
    return Refuse(job_check::MissingPiece(operation, chip, *image, boot));
  }
  bool RefuseUnconnected(const DeviceChannel& channel) {
    if (channel.Connected) return false;
    shell.ShowMessageBox(BoxKind::kInformation, "Please Connect the Device first!");
    return true;
  }

  template <typename Predicate>
  bool AnyChannel(Predicate&& holds) const {
    for (const DeviceChannel& channel : channels) {
      if (holds(channel)) return true;
    }
    return false;
  }

  // A change to the image, the chip or the options while units are being sent them: the
  // box, and the same words in the pane so the run's log shows why nothing happened.
  bool RefuseWhileBusy(bool busy) {
    if (!busy) return false;
    shell.ShowMessageBox(BoxKind::kInformation, kDevicesBusy);
    pane.AddInfoLine(kDevicesBusy);
    return true;
  }
  bool RefuseWhileAnyBusy() {
    return RefuseWhileBusy(AnyChannel([](const DeviceChannel& c) { return c.Busy; }));
  }

  // Download and Program beside busy units: a chip read replaces the image they would send;
  // programming units carry the options in every request, so new ones would reach them
  // half-way through a chip.
  bool RefuseBesideBusyUnits(const FormOptions& form) {
    if (AnyChannel(IsReading)) return RefuseWhileBusy(true);
    if (!AnyChannel(IsProgramming)) return false;
    TChipParams trialChip = chip;
    JobSettings trialSettings = settings;
    QuietReporter quiet;
    try {
      GatherSettings(form, trialChip, trialSettings, quiet);
    } catch (const NumberTextError&) {
      return false;  // the real gathering shows the error
    }
    return RefuseWhileBusy(!(trialSettings == settings) || trialChip.ParamB19 != chip.ParamB19 ||
                           trialChip.DeviceAddress != chip.DeviceAddress);
  }

  // A start folder that cannot take the production record or the logs: chips made now could
  // not be traced, so nothing starts.
  bool RefuseWithoutRecord() {
    return Refuse(job_check::FolderProblem(startDir, shell.IsoTimeNow()));
  }

  // A number text that is no number ends the command in an error box.
  template <typename Action>
  bool Converting(Action&& action) {
    try {
      action();
      return true;
    } catch (const NumberTextError& error) {
      shell.ShowMessageBox(BoxKind::kError, error.what());
      return false;
    }
  }

  // GatherSettings; a number text that is no number ends the command in an error box.
  bool Gather(const FormOptions& form) {
    return Converting([&] { GatherSettings(form, chip, settings, *this); });
  }

  // The serial-number ranges of the units that take part: the same start for all said once,
  // a split that does not fit refused (false: the operation stops).
  bool PlanSerialRanges(const FormOptions& form) {
    std::array<bool, kChannelCount> takesPart{};
    for (const DeviceChannel& channel : channels) {
      takesPart[static_cast<std::size_t>(channel.Number - 1)] = TakesPart(channel);
    }
    if (const auto problem = job_check::SerialRangeProblem(form, settings, takesPart)) {
      Refuse(problem);
      pane.AddInfoLine(problem->text);
      return false;
    }
    const SnPlan plan = PlanSnShares(form.sn, settings, takesPart);
    if (plan.sameStart) pane.AddInfoLine(kSameSerialWarning);
    snShares = plan.shares;
    return true;
  }
};

GangCore::GangCore(Shell& shell, std::array<link::SerialPort*, kChannelCount> ports)
    : state_(std::make_unique<State>(shell)) {
  for (int n = 1; n <= kChannelCount; ++n) {
    link::SerialPort* port = ports[static_cast<std::size_t>(n - 1)];
    if (port == nullptr) throw std::invalid_argument("No port for device " + std::to_string(n));
    DeviceChannel& channel = state_->Channel(n);
    channel.Number = n;
    channel.Port = port;
    State* state = state_.get();
    port->OnReceiveData = [state, &channel](std::span<const std::uint8_t> chunk) {
      ReceiveChunk(channel, chunk, *state);
    };
    port->OnReceiveError = [&channel](std::uint32_t) { ReceiveLineError(channel); };
    port->OnRequestHangup = [state, &channel]() { state->units.Hangup(channel); };
  }
}

GangCore::~GangCore() {
  for (DeviceChannel& channel : state_->channels) {
    channel.Port->OnReceiveData = nullptr;
    channel.Port->OnReceiveError = nullptr;
    channel.Port->OnRequestHangup = nullptr;
  }
}

CoreState& GangCore::Core() {
  return *state_;
}

void GangCore::Start(const std::string& startDir) {
  State& s = *state_;
  s.startDir = startDir;
  s.StartValues();
  s.units.ChoosePort({});
  s.pane.AddInfoLine("Hello! Velmir200MT User!");
  RefreshDevices();
  SearchDevices();
}

void GangCore::RefreshDevices() {
  state_->units.Fresh();
}

void GangCore::SearchDevices() {
  state_->units.Search();
}

void GangCore::ChoosePort(const std::string& portName) {
  state_->units.ChoosePort(portName);
}

void GangCore::PortsChanged() {
  state_->units.PortsChanged();
}

StationLayout GangCore::CurrentStationLayout() const {
  return state_->units.CurrentLayout();
}

bool GangCore::SaveStationLayoutTo(const std::filesystem::path& file) {
  const std::string error = SaveStationLayout(file, CurrentStationLayout());
  if (error.empty()) return true;
  state_->shell.ShowMessageBox(BoxKind::kError, error);
  return false;
}

bool GangCore::UseStationLayout(const std::filesystem::path& file) {
  std::string error;
  std::optional<StationLayout> layout = LoadStationLayout(file, &error);
  if (!layout) {
    state_->shell.ShowMessageBox(BoxKind::kError, error);
    return false;
  }
  UseStationLayout(*layout);
  return true;
}

void GangCore::UseStationLayout(const StationLayout& layout) {
  state_->units.UseLayout(layout);
}

void GangCore::Tick() {
  for (DeviceChannel& channel : state_->channels) state_->Tick(channel);
  state_->units.AttachWaiting();
  // A download ends by its last reply, a bad status or its time-out; the red gauge tells
  // which.
  ProductionBoard& board = state_->production.Board();
  const auto now = state_->shell.SteadyNow();
  for (const DeviceChannel& channel : state_->channels) {
    const bool downloading = channel.PendingCmd == PendingCommand::kDownloadStart ||
                             channel.PendingCmd == PendingCommand::kWriteMain ||
                             channel.PendingCmd == PendingCommand::kWriteBoot;
    if (!downloading && board.Tile(channel.Number).state == TileState::kDownloading) {
      board.DownloadEnded(channel.Number, !channel.Gauge.red, now);
    }
  }
  board.Tick(now);
  state_->production.Tick(now);
}

void GangCore::ClosePorts() {
  state_->ClosePorts();
}

void GangCore::WriteFilesInBackground() {
  if (state_->disk) return;
  state_->disk = std::make_unique<files::DiskWorker>();
  state_->production.WriteInBackground(state_->disk.get());
}

bool GangCore::Close(const LogSettings& log) {
  State& s = *state_;
  s.ClosePorts();
  s.production.Settle();
  std::string failedPath;
  const RunLogOutcome outcome = WriteRunLog(log, s.pane, s.startDir, s.shell, &failedPath);
  if (outcome != RunLogOutcome::kDone) s.unwritten.Add(failedPath);
  return outcome != RunLogOutcome::kUserFailed;
}

void GangCore::ClearPane() {
  // A production log under way holds the pane as it stood: it is written out first.
  state_->production.FinishLog();
  state_->pane.Clear();
}

void GangCore::SavePane(const std::optional<std::filesystem::path>& file) {
  if (!file) return;
  const std::string error = WriteLogLines(*file, state_->pane);
  if (error.empty()) return;
  state_->unwritten.Add(file->string());
  state_->shell.ShowMessageBox(BoxKind::kError, error);
}

std::optional<std::string> GangCore::SerialNumberText(std::string_view snEditText, bool decimal) {
  std::optional<std::string> text;
  state_->Converting([&] { text = SnStartDisplayText(snEditText, decimal); });
  return text;
}

bool GangCore::CanWriteFixedData() const {
  return state_->image->ImageLoaded == 1;
}

bool GangCore::WriteFixedData(std::string_view addressText, std::string_view dataText) {
  State& s = *state_;
  if (s.RefuseWhileAnyBusy()) return true;
  if (const auto problem = job_check::FixedDataProblem(addressText, dataText)) {
    s.Refuse(problem);
    // Empty data sends the operator back to the data field; a bad address closes the dialog.
    return !dataText.empty();
  }
  s.Converting([&] {
    const auto address = static_cast<std::uint32_t>(NumberOf(addressText));
    TextEncoder encoder;
    WriteFixedSnData(*s.image, address, encoder.Encode(dataText));
    ComputeImageChecksums(*s.image, s.range, s);
    s.shell.ImageViewChanged(ImageViewRows(s.range));
  });
  return true;
}

void GangCore::ConfirmChip(std::size_t seriesIndex, std::string_view typedName) {
  if (state_->RefuseWhileAnyBusy()) return;
  gang::ConfirmChip(state_->chip, seriesIndex, typedName);
}

ChipChoice GangCore::ChooseChip(std::size_t seriesIndex, std::string_view typedName,
                                const BootloaderBytes* fromJob) {
  State& s = *state_;
  ChipChoice choice;
  if (s.RefuseWhileAnyBusy()) {
    choice.shownName = s.shownChipName;
    return choice;
  }
  gang::ConfirmChip(s.chip, seriesIndex, typedName);
  choice.shownName = s.chip.ChipName;
  if (s.chip.ChipName == s.shownChipName) return choice;
  s.shownChipName = s.chip.ChipName;
  s.shell.ImageViewChanged(0);
  choice.change = ChipNameChanged(s.chip, s.range, *s.image, s.boot, s.startDir, s, fromJob);
  return choice;
}

void GangCore::LoadImage(State& s, const std::filesystem::path& file, const RecordTextRule& rule) {
  if (s.RefuseWhileAnyBusy()) return;
  const ImageLoad load = gang::LoadAppImage(*s.image, s.chip, s.range, s, file, rule);
  s.shell.ImageViewChanged(load == ImageLoad::kLoaded ? ImageViewRows(s.range) : 0);
  if (load != ImageLoad::kRecordText) return;
  // Nothing is loaded until the operator has answered; the load starts over on Yes, so that
  // what came in between (another file, another chip) is measured as usual.
  std::weak_ptr<CoreState*> alive = s.self;
  s.shell.AskYesNo(load.recordText + "\n\nLoad its bytes as they are?",
                   [alive = std::move(alive), file](bool yes) {
                     const auto state = alive.lock();
                     if (!state) return;
                     State& now = static_cast<State&>(**state);
                     if (yes) {
                       LoadImage(now, file, {RecordTextTake::kAsBytes, {}});
                     } else {
                       now.pane.AddInfoLine("Load Firmware file cancelled: \"" + file.string() +
                                            "\" is not loaded.");
                     }
                   });
}

void GangCore::LoadAppImage(const std::filesystem::path& file, const RecordTextRule& rule) {
  LoadImage(*state_, file, rule);
}

void GangCore::LoadAppImageBytes(std::string_view name, std::span<const std::uint8_t> bytes) {
  State& s = *state_;
  if (s.RefuseWhileAnyBusy()) return;
  const ImageLoad load = gang::LoadAppImageBytes(*s.image, s.chip, s.range, s, name, bytes);
  s.shell.ImageViewChanged(load == ImageLoad::kLoaded ? ImageViewRows(s.range) : 0);
}

bool GangCore::HasImageToSave() {
  State& s = *state_;
  if (s.image->ImageLoaded != 0) return true;
  s.MessageBox("No Data need to be Saved!");
  return false;
}

bool GangCore::SaveAppImage(const std::optional<std::filesystem::path>& file) {
  if (!gang::SaveAppImage(*state_->image, state_->range, *state_, [&file] { return file; })) {
    state_->unwritten.Add(file->string());
    return false;
  }
  // Nothing to save and a cancelled dialog are no failure, but nothing was written either.
  return file.has_value() && state_->image->ImageLoaded != 0;
}

void GangCore::SaveBootloader(const std::optional<std::filesystem::path>& file) {
  if (!SaveBootloadFile(state_->boot, *state_, file)) state_->unwritten.Add(file->string());
}

StartResult GangCore::Download(const FormOptions& form) {
  State& s = *state_;
  if (s.RefuseMissingPiece(JobOperation::kDownload) || s.RefuseBesideBusyUnits(form)) {
    return StartResult::kRefused;
  }
  s.shell.ChipSettingPageShown();
  PrepareImage(*s.image, s.chip, s.range, s);
  if (!s.Gather(form)) return StartResult::kBadNumber;
  // Ranges that do not fit 16 bits: the serial-number fields cannot be used as they stand.
  if (!s.PlanSerialRanges(form)) return StartResult::kBadNumber;
  if (s.RefuseWithoutRecord()) return StartResult::kNoRecord;
  // Without split ranges every unit is sent the same job: its digest is made once.
  std::optional<record::JobFingerprint> shared;
  StartResult result = StartResult::kNoUnit;
  for (DeviceChannel& channel : s.channels) {
    if (!TakesPart(channel)) continue;
    result = StartResult::kStarted;
    if (!shared || s.snShares.units != 0) {
      shared = FingerprintOf(s.ops.job, channel.Number);
      shared->jobName = s.releasedJobName;
      shared->jobId = s.releasedJobId;
    }
    s.production.JobSent(channel.Number, *shared);
    StartDownload(s.ops, channel);
    s.production.Board().DownloadStarted(channel.Number, s.shell.SteadyNow());
  }
  return result;
}

StartResult GangCore::Program(const FormOptions& form) {
  State& s = *state_;
  if (s.RefuseMissingPiece(JobOperation::kProgram) || s.RefuseBesideBusyUnits(form)) {
    return StartResult::kRefused;
  }
  PrepareImage(*s.image, s.chip, s.range, s);
  if (!s.Gather(form)) return StartResult::kBadNumber;
  // Ranges that do not fit 16 bits: the serial-number fields cannot be used as they stand.
  if (!s.PlanSerialRanges(form)) return StartResult::kBadNumber;
  StartResult result = StartResult::kNoUnit;
  for (DeviceChannel& channel : s.channels) {
    if (!TakesPart(channel)) continue;
    result = StartResult::kStarted;
    channel.RxCount = 0;
    if (s.chip.UseBootloader != 0) {
      StartBootProgramming(s.ops, channel);
    } else {
      StartMainProgramming(s.ops, channel);
    }
  }
  return result;
}

StartResult GangCore::ReadChip(const FormOptions& form) {
  State& s = *state_;
  DeviceChannel& device1 = s.Channel(1);
  if (s.RefuseMissingPiece(JobOperation::kReadChip) || s.RefuseUnconnected(device1) ||
      s.RefuseWhileAnyBusy()) {
    return StartResult::kRefused;
  }
  if (!s.Gather(form)) return StartResult::kBadNumber;
  StartChipRead(s.ops, device1);
  return StartResult::kStarted;
}

StartResult GangCore::StartMonitoring() {
  State& s = *state_;
  if (s.RefuseWithoutRecord()) return StartResult::kNoRecord;
  s.pane.AddInfoLine("Enter to Off-Line Monitoring Mode!");
  StartResult result = StartResult::kNoUnit;
  for (DeviceChannel& channel : s.channels) {
    if (!channel.Connected) continue;
    result = StartResult::kStarted;
    gang::StartMonitoring(s.ops, channel);
    s.production.Board().MonitoringStarted(channel.Number, s.shell.SteadyNow());
  }
  return result;
}

void GangCore::VerifyDownload() {}

const ProductionBoard& GangCore::Board() const {
  return state_->production.Board();
}

void GangCore::SetRecordIdentity(const record::RecordIdentity& identity) {
  state_->production.SetIdentity(identity);
}

void GangCore::SetReleasedJob(std::string name, std::string jobId) {
  state_->releasedJobName = std::move(name);
  state_->releasedJobId = std::move(jobId);
}

const record::RecordIdentity& GangCore::Identity() const {
  return state_->production.Identity();
}

void GangCore::SetStallTime(std::chrono::steady_clock::duration stallAfter) {
  state_->production.Board().SetStallTime(stallAfter);
}

void GangCore::AcknowledgeFailure(int channel) {
  state_->production.Board().Acknowledge(channel);
}

const TChipParams& GangCore::Chip() const {
  return state_->chip;
}

const RangeFields& GangCore::Range() const {
  return state_->range;
}

const AppImage& GangCore::Image() const {
  return *state_->image;
}

const Bootloader& GangCore::Boot() const {
  return state_->boot;
}

const JobSettings& GangCore::Settings() const {
  return state_->settings;
}

const std::string& GangCore::ShownChipName() const {
  return state_->shownChipName;
}

std::int32_t GangCore::ProgramCounter() const {
  return state_->programCounter;
}

const LineStore& GangCore::PaneLines() const {
  return state_->pane.Lines();
}

const ChannelView& GangCore::Channel(int number) const {
  return state_->Channel(number);
}

const std::string& GangCore::StartDir() const {
  return state_->startDir;
}

const PortBox& GangCore::PortList() const {
  return state_->units.PortList();
}

const std::string& GangCore::InfoPanelCaption() const {
  return state_->units.InfoPanelCaption();
}

const std::string& GangCore::ChosenPortName() const {
  return state_->units.ChosenPortName();
}

const UnwrittenFiles& GangCore::Unwritten() const {
  return state_->unwritten;
}

}  // namespace velmir::gang
