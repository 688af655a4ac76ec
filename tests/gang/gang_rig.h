// A gang core on eight in-memory ports with a shell that records every effect and runs
// no message box: boxes wait in `boxes` until a test closes them.
#pragma once

#include <stdlib.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "gang/gang_core.h"
#include "gang/shell/shell.h"
#include "link/frame.h"
#include "link/identify.h"
#include "link/port_listing.h"
#include "tests/support/gang_core_access.h"
#include "tests/support/memory_port.h"

namespace velmir::gang::testing {

using Bytes = std::vector<std::uint8_t>;

// A channel's event as it was told: the tile and the gauge as they stood then.
struct RecordedChannelEvent {
  int channel = 0;
  std::uint8_t changes = 0;
  ChannelTile tile;
  GaugeView gauge;
  std::optional<Outcome> outcome;
};

struct RecordedBox {
  BoxKind kind;
  std::string text;
  std::function<void()> onClosed;
};

class FakeShell : public Shell {
 public:
  void PaneLineAdded(std::string_view line) override { paneLines.emplace_back(line); }
  void PaneCleared() override { paneLines.clear(); }
  void InfoPanelChanged(std::string_view caption) override { infoPanel = caption; }
  void GaugeChanged(int channel, const GaugeView& gauge) override {
    gauges.at(static_cast<std::size_t>(channel - 1)) = gauge;
    gaugeLog.emplace_back(channel, gauge);
  }
  void PortBoxChanged(const PortBox& box) override { portBox = box; }
  void ImageViewChanged(std::uint32_t rows) override { imageViewRows = rows; }
  void ChipSettingPageShown() override { ++chipPageShown; }
  void ShowMessageBox(BoxKind kind, std::string_view text,
                      std::function<void()> onClosed) override {
    boxes.push_back({kind, std::string(text), std::move(onClosed)});
  }
  void OperationEnded(const Outcome& outcome) override { outcomes.push_back(outcome); }
  void ChannelChanged(const ChannelEvent& event) override {
    channelEvents.push_back(
        {event.channel, event.changes, event.tile, event.gauge,
         event.outcome == nullptr ? std::nullopt : std::optional<Outcome>(*event.outcome)});
  }
  void RecordWarningChanged(std::string_view warning) override {
    recordWarnings.emplace_back(warning);
  }
  DateTimeTexts DateTimeNow() override { return dateTime; }
  std::chrono::steady_clock::time_point SteadyNow() override { return steadyNow; }
  std::string IsoTimeNow() override { return isoTime; }
  std::vector<link::ListedPort> ListSerialPorts(link::PortListNotes& notes) override {
    ++listings;
    notes = portNotes;
    std::vector<link::ListedPort> listed;
    for (const std::string& name : ports) {
      const auto usb = identities.find(name);
      listed.push_back(
          {name, {}, usb == identities.end() ? std::nullopt : std::optional(usb->second)});
    }
    return listed;
  }

  // What the test sets.
  std::chrono::steady_clock::time_point steadyNow{};
  DateTimeTexts dateTime{"2020-3-31", "9:05:07"};
  std::string isoTime = "2020-03-31T09:05:07+08:00";
  std::vector<std::string> ports;                       // what the port listing finds
  std::map<std::string, link::UsbIdentity> identities;  // who the USB ports among them are
  link::PortListNotes portNotes;                        // and what it has to say

  // What the test observes.
  std::vector<std::string> paneLines;
  std::string infoPanel;
  std::array<GaugeView, kChannelCount> gauges{};
  std::vector<std::pair<int, GaugeView>> gaugeLog;  // every change, in order
  PortBox portBox;
  std::vector<RecordedBox> boxes;
  std::vector<Outcome> outcomes;                    // every ended operation, in order
  std::vector<RecordedChannelEvent> channelEvents;  // every channel's event, in order
  std::vector<std::string> recordWarnings;          // every change of the lasting warning
  int listings = 0;
  std::uint32_t imageViewRows = 0;
  int chipPageShown = 0;
};

// The frame of a packet, trailer included.
inline Bytes Frame(const Bytes& packet) {
  Bytes frame(link::MaxFrameSize(packet.size()));
  frame.resize(link::EncodeFrame(packet, frame));
  return frame;
}

inline Bytes IdentifyFrame(const std::string& name) {
  Bytes packet(link::kIdentifyNameOffset + name.size());
  packet.resize(link::BuildIdentifyReply(name, packet));
  return Frame(packet);
}

// An 8-byte packet that a unit might send unasked; tag tells them apart.
inline Bytes InfoPacket(std::uint8_t tag) {
  return {tag, 1, 2, 3, 4, 5, 6, 7};
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

inline Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t to) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

inline constexpr const char* kUnitName = "Velmir200-MT V14";

// Records what reaches the idle path (production progress) of each channel.
struct IdlePacketRecorder : InfoPacketTaker {
  void TakeInfoPacket(DeviceChannel& channel, std::span<const std::uint8_t> packet) override {
    packets.emplace_back(channel.Number, Bytes(packet.begin(), packet.end()));
  }
  std::vector<std::pair<int, Bytes>> packets;
};

class Rig {
 public:
  Rig() {
    std::array<link::SerialPort*, kChannelCount> pointers{};
    for (std::size_t i = 0; i < ports_.size(); ++i) pointers[i] = &ports_[i];
    core_ = std::make_unique<GangCore>(shell, pointers);
    GangCoreTestAccess::WatchIdlePackets(*core_, idle_);
  }
  ~Rig() {
    std::error_code ec;
    if (!ownFolder_.empty()) std::filesystem::remove_all(ownFolder_, ec);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // A start folder of this rig's own, made on first use: Download and monitoring want one
  // that takes the record (a shared /tmp belongs to root and others may write to it).
  const std::string& OwnFolder() {
    if (ownFolder_.empty()) {
      std::string pattern = (std::filesystem::temp_directory_path() / "velmir-rig-XXXXXX").string();
      if (::mkdtemp(pattern.data()) != nullptr) ownFolder_ = pattern;
    }
    return ownFolder_;
  }

  GangCore& core() { return *core_; }
  test::MemoryPort& port(int number) { return ports_.at(static_cast<std::size_t>(number - 1)); }
  // The channel's whole link record, buffers included (the core shows front ends less).
  const DeviceChannel& channel(int number) { return GangCoreTestAccess::Link(*core_, number); }

  // Start-up with the given ports listed, in startDir (empty: the rig's own folder).
  void Start(std::vector<std::string> portNames, const std::string& startDir = {}) {
    shell.ports = std::move(portNames);
    core_->Start(startDir.empty() ? OwnFolder() : startDir);
  }

  void Deliver(int number, const Bytes& bytes) { port(number).Deliver(bytes); }
  void Answer(int number, const std::string& name = kUnitName) {
    Deliver(number, IdentifyFrame(name));
  }

  // Start-up with units on COM1..COMcount, every one of them answering.
  void ConnectUnits(int count) {
    std::vector<std::string> names;
    for (int n = 1; n <= count; ++n) names.push_back("COM" + std::to_string(n));
    Start(names);
    for (int n = 1; n <= count; ++n) Answer(n);
  }

  // A connected channel in the middle of an operation that awaits a reply.
  void BeginOperation(int number, std::uint16_t maximum = 10) {
    GangCoreTestAccess::SetPendingCmd(*core_, number, PendingCommand::kWriteMain);
    GangCoreTestAccess::StartDeviceProgress(*core_, number, maximum);
  }

  void Tick(int times) {
    for (int i = 0; i < times; ++i) core_->Tick();
  }

  std::string LastLine() const { return shell.paneLines.empty() ? "" : shell.paneLines.back(); }

  FakeShell shell;

 private:
  IdlePacketRecorder idle_;

 public:
  std::vector<std::pair<int, Bytes>>& packets = idle_.packets;  // what reached the idle path

 private:
  std::string ownFolder_;
  std::array<test::MemoryPort, kChannelCount> ports_;
  std::unique_ptr<GangCore> core_;  // last: it unbinds the ports before they go
};

// A pane line as the core writes it on the rig's clock.
inline std::string InfoLine(const std::string& text) {
  return "> 2020-3-31 9:05:07 " + text;
}
inline std::string DeviceLine(int device, const std::string& text) {
  return "> 2020-3-31 9:05:07 Device " + std::to_string(device) + " : " + text;
}

}  // namespace velmir::gang::testing
