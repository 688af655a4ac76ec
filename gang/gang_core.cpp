#include "gang/gang_core.h"

#include <stdexcept>
#include <utility>

#include "gang/core_state.h"
#include "gang/device_report.h"
#include "gang/device_search.h"
#include "gang/receive_path.h"
#include "gang/reply_dispatch.h"
#include "gang/run_log.h"
#include "image/library.h"

namespace velmir::gang {

DeviceChannel& CoreState::Channel(int number) {
  if (number < 1 || number > kChannelCount) {
    throw std::out_of_range("No device channel " + std::to_string(number));
  }
  return channels[static_cast<std::size_t>(number - 1)];
}

struct GangCore::State final : CoreState, FrameTaker {
  using CoreState::CoreState;

  // A connected channel's frames are replies; any other channel's may be its identify reply.
  void TakeFrame(DeviceChannel& channel, std::size_t frameLen) override {
    if (channel.Connected) {
      DispatchReply(*this, channel, frameLen);
    } else {
      HandleIdentifyReply(*this, channel, frameLen);
    }
  }

  void Tick(DeviceChannel& channel) {
    if (TickChannel(channel) != TickOutcome::kOperationTimedOut) return;
    pane.AddInfoLine(ChannelTraitsOf(channel.Number).timeoutLine);
    gang::ReportDeviceResult(*this, channel.Number, true);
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
  }

  void ClosePorts() {
    for (DeviceChannel& channel : channels) {
      if (channel.Port->IsOpen()) channel.Port->Close();
    }
  }

  // The log settings dialog will choose between this and a file of the operator's; until
  // then every run is logged under the automatic name.
  void WriteRunLog() {
    if (pane.Lines().size() < kRunLogMinLines) return;
    const std::filesystem::path path =
        std::filesystem::path(startDir) / AutoLogFileName(shell.DateTimeNow());
    const std::string error = WriteLogLines(path, pane.Lines());
    if (!error.empty()) shell.ShowMessageBox(BoxKind::kPlain, "Write Log File error!\n" + error);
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
    port->OnRequestHangup = [state, &channel]() { HandleHangup(*state, channel); };
  }
}

GangCore::~GangCore() {
  for (DeviceChannel& channel : state_->channels) {
    channel.Port->OnReceiveData = nullptr;
    channel.Port->OnReceiveError = nullptr;
    channel.Port->OnRequestHangup = nullptr;
  }
}

void GangCore::FormShow(const std::string& startDir) {
  state_->startDir = startDir;
  state_->StartValues();
  // The job settings take their start values here as their modules land.
  state_->chosenPortName.clear();
  AddInfoLine("Hello! Velmir200MT User!");
  BitBtnFreshClick();
  BitBtnFindCOMClick();
}

void GangCore::ConfirmChip(std::size_t seriesIndex, std::string_view typedName) {
  gang::ConfirmChip(state_->chip, seriesIndex, typedName);
}

ChipChangeView GangCore::MCUNameEditChange() {
  State& s = *state_;
  return ChipNameChanged(s.chip, s.range, *s.image, s.boot, s.startDir, *this);
}

bool GangCore::LoadAppImage(const std::filesystem::path& file) {
  State& s = *state_;
  return gang::LoadAppImage(*s.image, s.chip, s.range, *this, file);
}

void GangCore::SaveAppImage(const std::optional<std::filesystem::path>& file) {
  gang::SaveAppImage(*state_->image, state_->range, *this, [&file] { return file; });
}

void GangCore::SaveBootloader(const std::optional<std::filesystem::path>& file) {
  SaveBootloadFile(state_->boot, *this, file);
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

void GangCore::BitBtnFreshClick() {
  FreshDevices(*state_);
}

void GangCore::BitBtnFindCOMClick() {
  SearchDevices(*state_);
}

void GangCore::ComboBoxCOMChange(const std::string& portName) {
  state_->chosenPortName = portName;
}

void GangCore::Timer1Timer() {
  for (DeviceChannel& channel : state_->channels) state_->Tick(channel);
}

void GangCore::SpdBtnExitClick() {
  state_->ClosePorts();
}

void GangCore::FormClose() {
  state_->ClosePorts();
  state_->WriteRunLog();
}

void GangCore::AddInfoLine(std::string_view text) {
  state_->pane.AddInfoLine(text);
}

void GangCore::AddDeviceLine(int device, std::string_view text) {
  state_->Channel(device);  // a line for a device that does not exist is a caller's fault
  state_->pane.AddDeviceLine(device, text);
}

const std::vector<std::string>& GangCore::PaneLines() const {
  return state_->pane.Lines();
}

void GangCore::ClearPane() {
  state_->pane.Clear();
}

void GangCore::EmptyLine() {
  state_->pane.AddEmptyLine();
}

void GangCore::MessageBox(std::string_view text) {
  state_->shell.ShowMessageBox(BoxKind::kPlain, text);
}

const DeviceChannel& GangCore::Channel(int number) const {
  return state_->Channel(number);
}

const std::string& GangCore::StartDir() const {
  return state_->startDir;
}

const link::PortBox& GangCore::ComboBoxCOM() const {
  return state_->comboBoxCOM;
}

const std::string& GangCore::InfoPanelCaption() const {
  return state_->infoPanel;
}

const std::string& GangCore::ChosenPortName() const {
  return state_->chosenPortName;
}

void GangCore::StartDeviceProgress(int device, std::uint16_t maximum) {
  gang::StartDeviceProgress(*state_, device, maximum);
}

void GangCore::ReportDeviceResult(int device, bool failed) {
  gang::ReportDeviceResult(*state_, device, failed);
}

void GangCore::ShowDeviceStatus(int device, std::uint8_t code) {
  gang::ShowDeviceStatus(*state_, device, code);
}

void GangCore::SetPendingCmd(int device, std::uint8_t pendingCmd) {
  state_->Channel(device).PendingCmd = pendingCmd;
}

void GangCore::SetInfoPacketHook(InfoPacketHook hook) {
  state_->infoPacketHook = std::move(hook);
}

}  // namespace velmir::gang
