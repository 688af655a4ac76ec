#include "gang/device_search.h"

#include <algorithm>
#include <span>
#include <string>

#include "gang/reattach.h"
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
  core.listed = core.shell.ListSerialPorts(notes);
  const std::vector<std::string> names = link::PortNames(core.listed);
  PortBox& box = core.comboBoxCOM;
  box.items.insert(box.items.end(), names.begin(), names.end());
  box.text = box.items.empty() ? kNoDeviceAvailable : box.items.back();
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

// A new search or "Fresh Device" starts over: no unit lost before it goes back to production
// by itself.
void StartOver(CoreState& core) {
  core.waiting.clear();
  for (ChannelMemory& memory : core.memory) memory.resumeMonitoring = false;
}

}  // namespace

void FreshDevices(CoreState& core) {
  StartOver(core);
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
  StartOver(core);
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
  const std::vector<link::ListedPort> ports = core.listed;
  const std::vector<std::pair<int, link::ListedPort>> assigned = AssignChannels(core.layout, ports);
  // Units past the eighth would be ignored without a word: the operator learns which.
  std::string left;
  for (const link::ListedPort& port : ports) {
    const bool used = std::any_of(assigned.begin(), assigned.end(),
                                  [&](const auto& entry) { return entry.second == port; });
    if (!used) left += (left.empty() ? "" : ", ") + port.name;
  }
  if (!left.empty()) {
    core.pane.AddInfoLine("Ports left out (" + std::to_string(kChannelCount) +
                          " channels): " + left);
  }
  for (const auto& [number, port] : assigned) {
    if (!ProbePort(core, core.Channel(number), port)) return;
  }
}

std::vector<std::pair<int, link::ListedPort>> AssignChannels(
    const StationLayout& layout, const std::vector<link::ListedPort>& ports) {
  std::vector<std::pair<int, link::ListedPort>> out;
  if (layout.Empty()) {
    // The n-th listed port is channel n.
    for (std::size_t i = 0; i < ports.size() && i < kChannelCount; ++i) {
      out.emplace_back(static_cast<int>(i) + 1, ports[i]);
    }
    return out;
  }
  std::array<bool, kChannelCount> taken{};
  std::vector<const link::ListedPort*> rest;
  for (const link::ListedPort& port : ports) {
    const int channel = layout.ChannelOf(UnitKey(port));
    if (channel != 0 && !taken[static_cast<std::size_t>(channel - 1)]) {
      taken[static_cast<std::size_t>(channel - 1)] = true;
      out.emplace_back(channel, port);
    } else {
      rest.push_back(&port);
    }
  }
  // Ports the layout does not know fill the channels it leaves free, in list order.
  std::size_t next = 0;
  for (int n = 1; n <= kChannelCount && next < rest.size(); ++n) {
    const auto i = static_cast<std::size_t>(n - 1);
    if (taken[i] || !layout.keys[i].empty()) continue;
    taken[i] = true;
    out.emplace_back(n, *rest[next++]);
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

bool ProbePort(CoreState& core, DeviceChannel& channel, const link::ListedPort& port) {
  channel.TimeoutTicks = 300;
  ForgetUnit(channel);
  RememberProbe(core, channel, port);
  core.SetInfoPanel(kSearchingCaption);
  core.pane.AddInfoLine("Checking Device " + std::to_string(channel.Number) + " In " + port.name +
                        "............");
  channel.Port->SetCommName(port.name);
  // Opening returns once the port is ready, so the identify request can go out at once.
  try {
    channel.Port->Open();
  } catch (const link::CommsError& error) {
    core.shell.ShowMessageBox(BoxKind::kError, error.what());
    return false;
  }
  if (channel.Port->IsOpen()) link::SendIdentify(*channel.Port);
  return true;
}

void HandleIdentifyReply(CoreState& core, DeviceChannel& channel,
                         const link::ReceivedFrame& frame) {
  if (frame.result != link::kResultOk) return;
  std::string name = link::kGangDeviceName;
  if (link::MatchDeviceName(frame.packet, name) != link::kResultOk) return;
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
  core.OperationEnded({channel.Number, Operation::kSearch, OutcomeKind::kOk, 0});
  ResumeAfterIdentify(core, channel);
}

void HandleHangup(CoreState& core, DeviceChannel& channel) {
  const std::string portName = channel.Port->CommName();
  // A unit lost between operations ends what it did (off-line production, or nothing yet)
  // here; a running operation ends by its time-out, with its own outcome.
  const bool endsHere = channel.Connected && !channel.Busy;
  const Operation operation = OperationOf(channel.PendingCmd);
  RememberLoss(core, channel);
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
  if (endsHere) core.OperationEnded({channel.Number, operation, OutcomeKind::kLost, 0});
}

}  // namespace velmir::gang
