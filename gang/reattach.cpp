#include "gang/reattach.h"

#include <algorithm>

#include "gang/core_state.h"
#include "gang/device_search.h"
#include "gang/job/monitoring.h"

namespace velmir::gang {
namespace {

ChannelMemory& MemoryOf(CoreState& core, const DeviceChannel& channel) {
  return core.memory[static_cast<std::size_t>(channel.Number - 1)];
}

bool Free(const DeviceChannel& channel) {
  return !channel.Connected && !channel.Port->IsOpen();
}

// The channel that takes the port (see the header), or nullptr. later is set when the
// port's own channel still holds the unit's old port open: the unit came back before that
// port's hang-up was read, and the port waits for it.
DeviceChannel* ChannelFor(CoreState& core, const std::string& key, bool& later) {
  later = false;
  if (!key.empty()) {
    for (DeviceChannel& channel : core.channels) {
      if (MemoryOf(core, channel).key != key) continue;
      later = channel.Port->IsOpen();
      return Free(channel) ? &channel : nullptr;
    }
    if (const int number = core.layout.ChannelOf(key); number != 0) {
      DeviceChannel& channel = core.Channel(number);
      return Free(channel) ? &channel : nullptr;
    }
  }
  for (DeviceChannel& channel : core.channels) {
    const auto i = static_cast<std::size_t>(channel.Number - 1);
    if (Free(channel) && core.memory[i].key.empty() && core.layout.keys[i].empty()) {
      return &channel;
    }
  }
  return nullptr;
}

// Probes the port on its channel now, or later when that channel's operation still runs.
// False when opening raised an error.
bool Attach(CoreState& core, const link::ListedPort& port) {
  bool later = false;
  DeviceChannel* channel = ChannelFor(core, UnitKey(port), later);
  if (channel == nullptr && !later) return true;  // listed in the box, as a ninth port is
  if (later || channel->Busy) {
    core.waiting.push_back(port);
    return true;
  }
  return ProbePort(core, *channel, port);
}

bool Contains(const std::vector<link::ListedPort>& ports, const std::string& name) {
  return std::any_of(ports.begin(), ports.end(),
                     [&](const link::ListedPort& port) { return port.name == name; });
}

bool OpenOnAChannel(const CoreState& core, const std::string& name) {
  return std::any_of(core.channels.begin(), core.channels.end(), [&](const DeviceChannel& c) {
    return c.Port->IsOpen() && c.Port->CommName() == name;
  });
}

}  // namespace

void PortsChanged(CoreState& core) {
  link::PortListNotes notes;
  const std::vector<link::ListedPort> now = core.shell.ListSerialPorts(notes);
  // A port that a channel holds open is not listed (the listing's trial open fails); it goes
  // only by its hang-up.
  std::vector<link::ListedPort> added;
  for (const link::ListedPort& port : now) {
    if (!Contains(core.listed, port.name) && !OpenOnAChannel(core, port.name)) {
      added.push_back(port);
    }
  }
  std::vector<link::ListedPort> kept;
  for (const link::ListedPort& port : core.listed) {
    if (Contains(now, port.name) || OpenOnAChannel(core, port.name)) kept.push_back(port);
  }
  std::erase_if(core.waiting,
                [&](const link::ListedPort& port) { return !Contains(now, port.name); });
  const bool changed = !added.empty() || kept.size() != core.listed.size();
  kept.insert(kept.end(), added.begin(), added.end());
  core.listed = std::move(kept);
  if (!changed) return;

  PortBox& box = core.comboBoxCOM;
  const bool showedNone = box.items.empty();
  std::erase_if(box.items, [&](const std::string& name) { return !Contains(core.listed, name); });
  for (const link::ListedPort& port : added) {
    if (std::find(box.items.begin(), box.items.end(), port.name) == box.items.end()) {
      box.items.push_back(port.name);
    }
  }
  if (box.items.empty()) {
    box.text = kNoDeviceAvailable;
  } else if (showedNone ||
             std::find(box.items.begin(), box.items.end(), box.text) == box.items.end()) {
    box.text = box.items.back();
  }
  core.PublishPortBox();
  for (const link::ListedPort& port : added) {
    if (!Attach(core, port)) return;
  }
}

void AttachWaiting(CoreState& core) {
  if (core.waiting.empty()) return;
  std::vector<link::ListedPort> waiting;
  waiting.swap(core.waiting);
  for (const link::ListedPort& port : waiting) {
    if (!Attach(core, port)) return;
  }
}

void RememberProbe(CoreState& core, DeviceChannel& channel, const link::ListedPort& port) {
  ChannelMemory& memory = MemoryOf(core, channel);
  const std::string key = UnitKey(port);
  if (memory.key != key) memory.resumeMonitoring = false;  // another unit
  memory.key = key;
  // No other channel waits for this unit any more.
  for (ChannelMemory& other : core.memory) {
    if (&other != &memory && !key.empty() && other.key == key) other = {};
  }
}

void RememberLoss(CoreState& core, DeviceChannel& channel) {
  // The port is gone: when it comes back it is a new port to the listing.
  const std::string& name = channel.Port->CommName();
  std::erase_if(core.listed, [&](const link::ListedPort& port) { return port.name == name; });
  const ChannelTile& tile = core.production.Board().Tile(channel.Number);
  MemoryOf(core, channel).resumeMonitoring =
      channel.Connected && !channel.Busy && tile.inProduction;
}

void ResumeAfterIdentify(CoreState& core, DeviceChannel& channel) {
  ChannelMemory& memory = MemoryOf(core, channel);
  if (!memory.resumeMonitoring) return;
  memory.resumeMonitoring = false;
  core.pane.AddDeviceLine(channel.Number, "Back to Off-Line Monitoring Mode!");
  StartMonitoring(core.ops, channel);
  core.production.Board().MonitoringStarted(channel.Number, core.shell.SteadyNow());
}

}  // namespace velmir::gang
