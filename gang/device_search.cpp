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

// Lists the ports into the port box. Why the port table, or a port of it, could not be used
// goes to the pane, each text once a run: the operator learns why a simulated or registered
// unit is missing without the pane filling up on every search. Refused USB devices are in
// the notes too; what to tell about them is the hardware detection's business.
void ListPorts(CoreState& core) {
  link::PortListNotes notes;
  core.shell.EnumSerialPorts(core.comboBoxCOM, notes);
  std::vector<std::string> lines;
  if (!notes.tableProblem.empty()) lines.push_back(notes.tableProblem);
  for (const link::SkippedPort& port : notes.skipped) {
    if (!port.usb) lines.push_back("Port " + port.name + " left out: " + port.reason);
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
    channel.Connected = false;
    channel.Busy = false;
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
    channel.Connected = false;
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

void HandleIdentifyReply(CoreState& core, DeviceChannel& channel, std::size_t frameLen) {
  std::size_t sourceLen = frameLen;
  std::size_t packetLen = 0;
  if (link::DecodeFrame(channel.FrameBuf.data(), sourceLen, channel.PacketBuf, packetLen) !=
      link::kResultOk) {
    return;
  }
  std::string name = link::kGangDeviceName;
  if (link::MatchDeviceName(std::span<const std::uint8_t>(channel.PacketBuf.data(), packetLen),
                            name) != link::kResultOk) {
    return;
  }
  channel.Connected = true;
  channel.Gauge.enabled = true;
  core.PublishGauge(channel);
  core.SetInfoPanel(name);
  core.pane.AddDeviceLine(channel.Number, "Find Device : " + name + "!");
  channel.PendingCmd = PendIdle;
  channel.TimeoutTicks = 100;
}

void HandleHangup(CoreState& core, DeviceChannel& channel) {
  ClosePort(channel);
  channel.Connected = false;
  if (ChannelTraitsOf(channel.Number).hangupDisablesGauge) {
    channel.Gauge.enabled = false;
    core.PublishGauge(channel);
  }
  // Busy stays: a running operation ends through its time-out, with the usual lines.

  // The lost port is the one this channel opened, wherever it stands in the list.
  auto& items = core.comboBoxCOM.items;
  const auto lost = std::find(items.begin(), items.end(), channel.Port->CommName());
  if (lost != items.end()) items.erase(lost);
  if (items.empty()) {
    core.comboBoxCOM.text = kSelectComPort;
    core.SetInfoPanel(kNoDeviceCaption);
  } else {
    core.comboBoxCOM.text = items.front();
  }
  core.PublishPortBox();
}

}  // namespace velmir::gang
