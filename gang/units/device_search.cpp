#include "gang/units/units.h"

#include <algorithm>
#include <span>
#include <string>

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

}  // namespace

// Lists the ports into the port box. Why the port table, or a port of it, could not be used
// goes to the pane, each text once a run: the operator learns why a simulated or registered
// unit is missing without the pane filling up on every search. A USB serial device that this
// user may not open is told too, with what to do about it; other refused USB devices are the
// hardware detection's business.
void Units::ListPorts() {
  link::PortListNotes notes;
  listed_ = shell_.ListSerialPorts(notes);
  const std::vector<std::string> names = link::PortNames(listed_);
  PortBox& box = box_;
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
    if (toldPortNotes_.insert(line).second) pane_.AddInfoLine(line);
  }
}

// A new search or "Fresh Device" starts over: no unit lost before it goes back to production
// by itself.
void Units::StartOver() {
  waiting_.clear();
  for (Memory& memory : memory_) memory.resumeMonitoring = false;
}

// A unit that is gone is never named on the panel: it names another connected unit, or
// none.
void Units::UnnamePanel(const DeviceChannel& lost) {
  if (panelChannel_ != lost.Number) return;
  for (const DeviceChannel& other : channels_) {
    if (other.Connected) {
      SetInfoPanel(other.UnitName, other.Number);
      return;
    }
  }
  SetInfoPanel(kNoDeviceCaption);
}

void Units::SetInfoPanel(std::string_view caption, int unitChannel) {
  infoPanel_ = caption;
  panelChannel_ = unitChannel;
  shell_.InfoPanelChanged(infoPanel_);
}

StationLayout Units::CurrentLayout() const {
  StationLayout layout;
  for (std::size_t i = 0; i < layout.keys.size(); ++i) {
    if (channels_[i].Connected) layout.keys[i] = memory_[i].key;
  }
  return layout;
}

void Units::Fresh() {
  StartOver();
  box_.items.clear();
  for (DeviceChannel& channel : channels_) {
    ClosePort(channel);
    ForgetUnit(channel);
    channel.Busy = false;
    // Greyed until a unit answers again, so that no bar looks connected.
    channel.Gauge.enabled = false;
    ops_.report.GaugeChanged(channel);
  }
  ListPorts();
  PublishPortBox();
}

void Units::Search() {
  StartOver();
  box_.items.clear();
  for (DeviceChannel& channel : channels_) {
    channel.RxCount = 0;
    channel.Busy = false;
    channel.Gauge.enabled = false;
    SetGaugePosition(channel.Gauge, 0);
    channel.Gauge.red = false;
    ops_.report.GaugeChanged(channel);
    ClosePort(channel);
  }
  ListPorts();
  PublishPortBox();

  // A copy: nothing below may change the list, but the shell is outside our control.
  const std::vector<link::ListedPort> ports = listed_;
  const std::vector<std::pair<int, link::ListedPort>> assigned = AssignChannels(layout_, ports);
  // Units past the eighth would be ignored without a word: the operator learns which.
  std::string left;
  for (const link::ListedPort& port : ports) {
    const bool used = std::any_of(assigned.begin(), assigned.end(),
                                  [&](const auto& entry) { return entry.second == port; });
    if (!used) left += (left.empty() ? "" : ", ") + port.name;
  }
  if (!left.empty()) {
    pane_.AddInfoLine("Ports left out (" + std::to_string(kChannelCount) + " channels): " + left);
  }
  for (const auto& [number, port] : assigned) {
    if (!Probe(Channel(number), port)) return;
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

bool Units::Probe(DeviceChannel& channel, const link::ListedPort& port) {
  channel.TimeoutTicks = 300;
  ForgetUnit(channel);
  RememberProbe(channel, port);
  SetInfoPanel(kSearchingCaption);
  pane_.AddInfoLine("Checking Device " + std::to_string(channel.Number) + " In " + port.name +
                    "............");
  channel.Port->SetCommName(port.name);
  // Opening returns once the port is ready, so the identify request can go out at once.
  try {
    channel.Port->Open();
  } catch (const link::CommsError& error) {
    shell_.ShowMessageBox(BoxKind::kError, error.what());
    return false;
  }
  if (channel.Port->IsOpen()) link::SendIdentify(*channel.Port);
  return true;
}

void Units::TakeIdentifyReply(DeviceChannel& channel, const link::ReceivedFrame& frame) {
  if (frame.result != link::kResultOk) return;
  std::string name = link::kGangDeviceName;
  if (link::MatchDeviceName(frame.packet, name) != link::kResultOk) return;
  channel.Connected = true;
  channel.UnitName = name;
  board_.UnitFound(channel.Number, channel.Port->CommName(), name, shell_.SteadyNow());
  channel.Gauge.enabled = true;
  ops_.report.GaugeChanged(channel);
  SetInfoPanel(name, channel.Number);
  pane_.AddDeviceLine(channel.Number, "Find Device : " + name + "!");
  channel.PendingCmd = PendingCommand::kIdle;
  channel.TimeoutTicks = 100;
  ops_.report.OperationEnded({channel.Number, Operation::kSearch, OutcomeKind::kOk, 0});
  ResumeAfterIdentify(channel);
}

void Units::Hangup(DeviceChannel& channel) {
  const std::string portName = channel.Port->CommName();
  // A unit lost between operations ends what it did (off-line production, or nothing yet)
  // here; a running operation ends by its time-out, with its own outcome.
  const bool endsHere = channel.Connected && !channel.Busy;
  const Operation operation = OperationOf(channel.PendingCmd);
  RememberLoss(channel);
  ClosePort(channel);
  ForgetUnit(channel);
  board_.UnitLost(channel.Number, shell_.SteadyNow());
  // Every channel greys its gauge out, so that a lost unit shows at a glance.
  channel.Gauge.enabled = false;
  ops_.report.GaugeChanged(channel);
  pane_.AddDeviceLine(channel.Number, "Lost Device On Port " + portName + "!");
  UnnamePanel(channel);
  // Busy stays: a running operation ends through its time-out, with the usual lines.

  // The lost port is the one this channel opened, wherever it stands in the list.
  auto& items = box_.items;
  const auto lost = std::find(items.begin(), items.end(), portName);
  if (lost != items.end()) items.erase(lost);
  if (items.empty()) {
    box_.text = kSelectComPort;
    SetInfoPanel(kNoDeviceCaption);
  } else {
    box_.text = items.front();
  }
  PublishPortBox();
  if (endsHere) ops_.report.OperationEnded({channel.Number, operation, OutcomeKind::kLost, 0});
}

}  // namespace velmir::gang
