// What only tests may do to a gang core: reach the operation steps directly (to fake an
// operation without its requests), watch the packets of idle channels, and fix the random
// source so the bytes on the wire repeat.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "gang/core_state.h"
#include "gang/gang_core.h"
#include "gang/job/device_report.h"

namespace velmir::gang {

// Calls onPacket with every packet that reaches an idle channel's path.
struct IdlePacketWatch final : InfoPacketTaker {
  void TakeInfoPacket(DeviceChannel& channel, std::span<const std::uint8_t> packet) override {
    if (onPacket) onPacket(channel.Number, packet);
  }
  std::function<void(int device, std::span<const std::uint8_t> packet)> onPacket;
};

class GangCoreTestAccess {
 public:
  static CoreState& State(GangCore& core) { return core.Core(); }
  static const DeviceChannel& Link(GangCore& core, int device) {
    return State(core).Channel(device);
  }

  static void SetPendingCmd(GangCore& core, int device, PendingCommand pendingCmd) {
    State(core).Channel(device).PendingCmd = pendingCmd;
  }
  static void StartDeviceProgress(GangCore& core, int device, std::uint16_t maximum) {
    CoreState& s = State(core);
    gang::StartDeviceProgress(s.Channel(device), maximum, s.chip.MemSizeKB, s);
  }
  static void ReportDeviceResult(GangCore& core, int device, bool failed) {
    CoreState& s = State(core);
    // A failure without a status box, as a refused write ends an operation.
    gang::EndOperation(s.Channel(device), failed ? OutcomeKind::kWriteRefused : OutcomeKind::kOk, 0,
                       s);
  }
  static void ShowDeviceStatus(GangCore& core, int device, std::uint8_t code) {
    State(core).ShowDeviceStatus(device, code);
  }
  static void AddInfoLine(GangCore& core, std::string_view text) {
    State(core).pane.AddInfoLine(text);
  }
  static void AddPlainLine(GangCore& core, std::string_view text) {
    State(core).pane.AddPlainLine(text);
  }
  static void AddDeviceLine(GangCore& core, int device, std::string_view text) {
    CoreState& s = State(core);
    s.Channel(device);
    s.pane.AddDeviceLine(device, text);
  }
  // taker replaces production progress until the core is gone; it must outlive the core.
  static void WatchIdlePackets(GangCore& core, InfoPacketTaker& taker) {
    State(core).idlePackets = &taker;
  }
  // Production progress takes the idle channels' packets again (after WatchIdlePackets).
  static ProductionProgress& UseProduction(GangCore& core) {
    CoreState& s = State(core);
    s.idlePackets = &s.production;
    return s.production;
  }
  // The requests' filler bytes from here on come from a generator with this seed.
  static void SeedRandom(GangCore& core, std::uint32_t seed) {
    State(core).random = PseudoRandom(seed);
  }
};

}  // namespace velmir::gang
