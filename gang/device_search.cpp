#include "gang/device_search.h"

#include <algorithm>
#include <span>
#include <string>

#include "link/frame.h"
#include "link/identify.h"
#include "link/packet.h"
#include "link/send.h"
#include "link/serial_port.h"

namespace velmir::gang {
namespace {

constexpr const char* kSearchingCaption = "Searching Devices............";

void ClosePort(DeviceChannel& channel) {
  if (channel.Port->IsOpen()) channel.Port->Close();
}

void ForgetUnit(DeviceChannel& channel) {
  channel.Connected = false;
  channel.UnitName.clear();
}

// A unit that is gone is never named on the panel: it names another connected unit, or
// none.
void UnnamePanel(CoreState& core, const DeviceChannel& lost) {
  if (core.panelChannel != lost.Number) return;
  for (const DeviceChannel& other : core.channels) {
    if (other.Connected) {
      core.SetInfoPanel(other.UnitName, other.Number);
      return;
    }
  }
  core.SetInfoPanel(kNoDeviceCaption);
}

// Lists the ports into the port box. Why the port table, or a port of it, could not be used
// goes to the pane, each text once a run: the operator learns why a simulated or registered
// unit is missing without the pane filling up on every search. A USB serial device that this
// user may not open is told too, with what to do about it; other refused USB devices are the
// hardware detection's business.
void ListPorts(CoreState& core) {
  link::PortListNotes notes;
  core.shell.EnumSerialPorts(core.comboBoxCOM, notes);
  std::vector<std::string> lines;
  if (!notes.tableProblem.empty()) lines.push_back(notes.tableProblem);
  for (const link::SkippedPort& port : notes.skipped) {
    if (!port.usb) {
      lines.push_back("Port " + port.name + " left out: " + port.reason);
    } else if (port.denied) {
      lines.push_back("no permission to open " + port.device +
                      ": add the user to the dialout group");
    }
  }
  for (const std::string& line : lines) {
    if (core.toldPortNotes.insert(line).second) core.pane.AddInfoLine(line);
  }
}

}  // namespace

void FreshDevices(CoreState& core) {
  core.comboBoxCOM.items.clear();
  for (DeviceChannel& channel : core.channels) {
    ClosePort(channel);
    ForgetUnit(channel);
    channel.Busy = false;
    // Greyed until a unit answers again, so that no bar looks connected.
    channel.Gauge.enabled = false;
    core.PublishGauge(channel);
  }
  ListPorts(core);
  core.PublishPortBox();
}

void SearchDevices(CoreState& core) {
  core.comboBoxCOM.items.clear();
  for (DeviceChannel& channel : core.channels) {
    channel.RxCount = 0;
    channel.Busy = false;
    channel.Gauge.enabled = false;
    SetGaugePosition(channel.Gauge, 0);
    channel.Gauge.red = false;
    core.PublishGauge(channel);
    ClosePort(channel);
  }
  ListPorts(core);
  core.PublishPortBox();

  // A copy: nothing below may change the list, but the shell is outside our control.
  const std::vector<std::string> names = core.comboBoxCOM.items;
  const std::size_t probed = std::min<std::size_t>(names.size(), kChannelCount);
  for (std::size_t i = 0; i < probed; ++i) {
    DeviceChannel& channel = core.channels[i];
    channel.TimeoutTicks = 300;
    ForgetUnit(channel);
    core.SetInfoPanel(kSearchingCaption);
    core.pane.AddInfoLine("Checking Device " + std::to_string(channel.Number) + " In " + names[i] +
                          "............");
    channel.Port->SetCommName(names[i]);
    // Opening returns once the port is ready, so the identify request can go out at once.
    try {
      channel.Port->Open();
    } catch (const link::CommsError& error) {
      core.shell.ShowMessageBox(BoxKind::kError, error.what());
      return;
    }
    if (channel.Port->IsOpen()) link::SendIdentify(*channel.Port);
  }
}

void HandleIdentifyReply(CoreState& core, DeviceChannel& channel, std::span<std::uint8_t> frame) {
  std::size_t sourceLen = frame.size();
  std::size_t packetLen = 0;
  if (link::DecodeFrame(frame.data(), sourceLen, channel.PacketBuf, packetLen) != link::kResultOk) {
    return;
  }
  std::string name = link::kGangDeviceName;
  if (link::MatchDeviceName(std::span<const std::uint8_t>(channel.PacketBuf.data(), packetLen),
                            name) != link::kResultOk) {
    return;
  }
  channel.Connected = true;
  channel.UnitName = name;
  core.production.Board().UnitFound(channel.Number, channel.Port->CommName(), name,
                                    core.shell.SteadyNow());
  channel.Gauge.enabled = true;
  core.PublishGauge(channel);
  core.SetInfoPanel(name, channel.Number);
  core.pane.AddDeviceLine(channel.Number, "Find Device : " + name + "!");
  channel.PendingCmd = PendingCommand::kIdle;
  channel.TimeoutTicks = 100;
  core.shell.OperationEnded({channel.Number, Operation::kSearch, OutcomeKind::kOk, 0});
}

void HandleHangup(CoreState& core, DeviceChannel& channel) {
  const std::string portName = channel.Port->CommName();
  // A unit lost between operations ends what it did (off-line production, or nothing yet)
  // here; a running operation ends by its time-out, with its own outcome.
  const bool endsHere = channel.Connected && !channel.Busy;
  const Operation operation = OperationOf(channel.PendingCmd);
  ClosePort(channel);
  ForgetUnit(channel);
  core.production.Board().UnitLost(channel.Number, core.shell.SteadyNow());
  // Every channel greys its gauge out, so that a lost unit shows at a glance.
  channel.Gauge.enabled = false;
  core.PublishGauge(channel);
  core.pane.AddDeviceLine(channel.Number, "Lost Device On Port " + portName + "!");
  UnnamePanel(core, channel);
  // Busy stays: a running operation ends through its time-out, with the usual lines.

  // The lost port is the one this channel opened, wherever it stands in the list.
  auto& items = core.comboBoxCOM.items;
  const auto lost = std::find(items.begin(), items.end(), portName);
  if (lost != items.end()) items.erase(lost);
  if (items.empty()) {
    core.comboBoxCOM.text = kSelectComPort;
    core.SetInfoPanel(kNoDeviceCaption);
  } else {
    core.comboBoxCOM.text = items.front();
  }
  core.PublishPortBox();
  if (endsHere) core.shell.OperationEnded({channel.Number, operation, OutcomeKind::kLost, 0});
}

}  // namespace velmir::gang
