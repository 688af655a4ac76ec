#include <algorithm>

#include "gang/job/monitoring.h"
#include "gang/units/units.h"

namespace velmir::gang {
namespace {

bool Free(const DeviceChannel& channel) {
  return !channel.Connected && !channel.Port->IsOpen();
}

bool Contains(const std::vector<link::ListedPort>& ports, const std::string& name) {
  return std::any_of(ports.begin(), ports.end(),
                     [&](const link::ListedPort& port) { return port.name == name; });
}

}  // namespace

// The channel that takes the port (see the header), or nullptr. later is set when the
// port's own channel still holds the unit's old port open: the unit came back before that
// port's hang-up was read, and the port waits for it.
DeviceChannel* Units::ChannelFor(const std::string& key, bool& later) {
  later = false;
  if (!key.empty()) {
    for (DeviceChannel& channel : channels_) {
      if (MemoryOf(channel).key != key) continue;
      later = channel.Port->IsOpen();
      return Free(channel) ? &channel : nullptr;
    }
    if (const int number = layout_.ChannelOf(key); number != 0) {
      DeviceChannel& channel = Channel(number);
      return Free(channel) ? &channel : nullptr;
    }
  }
  for (DeviceChannel& channel : channels_) {
    const auto i = static_cast<std::size_t>(channel.Number - 1);
    if (Free(channel) && memory_[i].key.empty() && layout_.keys[i].empty()) {
      return &channel;
    }
  }
  return nullptr;
}

// Probes the port on its channel now, or later when that channel's operation still runs.
// False when opening raised an error.
bool Units::Attach(const link::ListedPort& port) {
  bool later = false;
  DeviceChannel* channel = ChannelFor(UnitKey(port), later);
  if (channel == nullptr && !later) return true;  // listed in the box, as a ninth port is
  if (later || channel->Busy) {
    waiting_.push_back(port);
    return true;
  }
  return Probe(*channel, port);
}

bool Units::OpenOnAChannel(const std::string& name) const {
  return std::any_of(channels_.begin(), channels_.end(), [&](const DeviceChannel& c) {
    return c.Port->IsOpen() && c.Port->CommName() == name;
  });
}

void Units::PortsChanged() {
  link::PortListNotes notes;
  const std::vector<link::ListedPort> now = shell_.ListSerialPorts(notes);
  // A port that a channel holds open is not listed (the listing's trial open fails); it goes
  // only by its hang-up.
  std::vector<link::ListedPort> added;
  for (const link::ListedPort& port : now) {
    if (!Contains(listed_, port.name) && !OpenOnAChannel(port.name)) {
      added.push_back(port);
    }
  }
  std::vector<link::ListedPort> kept;
  for (const link::ListedPort& port : listed_) {
    if (Contains(now, port.name) || OpenOnAChannel(port.name)) kept.push_back(port);
  }
  std::erase_if(waiting_, [&](const link::ListedPort& port) { return !Contains(now, port.name); });
  const bool changed = !added.empty() || kept.size() != listed_.size();
  kept.insert(kept.end(), added.begin(), added.end());
  listed_ = std::move(kept);
  if (!changed) return;

  PortBox& box = box_;
  const bool showedNone = box.items.empty();
  std::erase_if(box.items, [&](const std::string& name) { return !Contains(listed_, name); });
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
  PublishPortBox();
  for (const link::ListedPort& port : added) {
    if (!Attach(port)) return;
  }
}

void Units::AttachWaiting() {
  if (waiting_.empty()) return;
  std::vector<link::ListedPort> waiting;
  waiting.swap(waiting_);
  for (const link::ListedPort& port : waiting) {
    if (!Attach(port)) return;
  }
}

void Units::RememberProbe(DeviceChannel& channel, const link::ListedPort& port) {
  Memory& memory = MemoryOf(channel);
  const std::string key = UnitKey(port);
  if (memory.key != key) memory.resumeMonitoring = false;  // another unit
  memory.key = key;
  // No other channel waits for this unit any more.
  for (Memory& other : memory_) {
    if (&other != &memory && !key.empty() && other.key == key) other = {};
  }
}

void Units::RememberLoss(DeviceChannel& channel) {
  // The port is gone: when it comes back it is a new port to the listing.
  const std::string& name = channel.Port->CommName();
  std::erase_if(listed_, [&](const link::ListedPort& port) { return port.name == name; });
  const ChannelTile& tile = board_.Tile(channel.Number);
  MemoryOf(channel).resumeMonitoring = channel.Connected && !channel.Busy && tile.inProduction;
}

void Units::ResumeAfterIdentify(DeviceChannel& channel) {
  Memory& memory = MemoryOf(channel);
  if (!memory.resumeMonitoring) return;
  memory.resumeMonitoring = false;
  pane_.AddDeviceLine(channel.Number, "Back to Off-Line Monitoring Mode!");
  StartMonitoring(ops_, channel);
  board_.MonitoringStarted(channel.Number, shell_.SteadyNow());
}

}  // namespace velmir::gang
