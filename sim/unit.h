// One simulated programmer unit: the firmware's side of the link, as a push machine.
//
// Received bytes go in through Feed, time through Tick; everything the unit sends comes out
// through UnitOutput, one piece at a time, when it is due. The unit never sleeps and does no
// I/O, so a test drives it with a made-up clock and a pty host drives it with the real one.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "link/frame.h"
#include "link/frame_receiver.h"
#include "link/packet.h"
#include "sim/faults.h"
#include "sim/requests.h"
#include "sim/unit_state.h"

namespace velmir::sim {

// Time since an arbitrary start; only differences matter.
using SimTime = std::chrono::microseconds;

inline constexpr const char* kDefaultUnitName = "Velmir200-MT V14";
inline constexpr std::uint32_t kDefaultCycleMs = 800;
// Status sent for a request whose check word or length is wrong.
inline constexpr std::uint8_t kStatusPacketError = 0x23;
inline constexpr std::uint8_t kStatusDataPacketError = 0x20;
// Pause between the pieces of a split reply: long enough for a reader to see separate chunks.
inline constexpr SimTime kSplitGap{3000};
// Pause between the last reply and the hang-up of an unplugging unit.
inline constexpr SimTime kUnplugGrace{20000};

struct UnitConfig {
  std::string name = kDefaultUnitName;
  FaultConfig faults;
  std::uint64_t seed = 1;
  std::uint32_t cycleMs = kDefaultCycleMs;  // off-line programming cycle
  double failRate = 0.0;                    // share of off-line cycles that fail
  // What the chip's application memory holds at start, from address 0 (the rest erased).
  std::vector<std::uint8_t> chipContent;
  // The quantity limit this unit keeps in place of the one its job carries (0: the job's).
  std::uint32_t quantityLimit = 0;
};

class UnitOutput {
 public:
  virtual ~UnitOutput() = default;
  // One piece of the unit's output, to go out as one chunk now.
  virtual void Send(std::span<const std::uint8_t> bytes) = 0;
  // The unit hangs up: its side of the line goes away for good.
  virtual void Unplug() = 0;
  // The unit hangs up and is plugged in again after downFor (a loose cable): the output brings
  // the line back and then calls Unit::Replugged. Outputs that cannot just unplug.
  virtual void UnplugFor(SimTime downFor) {
    (void)downFor;
    Unplug();
  }
  // True while the line has not taken what was sent: a unit in off-line mode waits with its
  // next report, as a real unit's transmitter does, instead of losing it.
  virtual bool Backlogged() const { return false; }
};

class Unit : private link::FrameSink {
 public:
  Unit(UnitConfig config, UnitOutput& output, const HandlerTable& handlers = DefaultHandlers());
  Unit(const Unit&) = delete;
  Unit& operator=(const Unit&) = delete;

  // Bytes received from the line at now. Replies that are due at once go out before it returns.
  void Feed(std::span<const std::uint8_t> bytes, SimTime now);
  // Sends whatever has become due by now.
  void Tick(SimTime now);
  // When the next piece of output, off-line info packet or the hang-up is due; nullopt when
  // nothing is waiting.
  std::optional<SimTime> NextDue() const;

  // The line is back after a replug: the unit is idle (off-line production ended when it
  // left), keeps its job and counts, and answers again.
  void Replugged();

  const UnitConfig& Config() const { return config_; }
  const UnitState& State() const { return state_; }
  UnitState& State() { return state_; }

 private:
  struct Piece {
    std::size_t offset = 0;
    std::size_t length = 0;
    SimTime due{0};
    bool unplug = false;
    bool replug = false;
  };
  static constexpr std::size_t kMaxPieces = 256;
  static constexpr std::size_t kOutBufSize = 64 * 1024;
  static constexpr std::size_t kMaxNoise = 16;
  static constexpr std::size_t kScratchSize = link::MaxFrameSize(link::kPacketBufSize) + 32;

  // The receive path's frames (link::FrameSink).
  void TakeFrame(const link::ReceivedFrame& frame) override;
  void InputDropped(std::size_t bytes) override;
  void HandleIdentify(SimTime now);
  void HandlePacket(std::size_t len, SimTime now);
  void AfterFrame(SimTime now);
  void HangUp(SimTime now, bool replug = false);
  // Off-line reports are made only while the output keeps up.
  bool ReportsWait() const;
  // packet holds the reply; withCheckWord says whether its last two bytes are a check word.
  void QueueReply(std::span<std::uint8_t> packet, bool withCheckWord, SimTime now);
  bool PushPiece(std::span<const std::uint8_t> bytes, SimTime due, bool unplug,
                 bool replug = false);
  std::uint32_t RandomBelow(std::uint32_t bound);
  // Whether the line faults act on what is sent now (see FaultConfig::faultsAfter).
  bool FaultsActive() const { return state_.counters.framesIn > config_.faults.faultsAfter; }

  UnitConfig config_;
  UnitOutput& output_;
  const HandlerTable& handlers_;
  UnitState state_;
  std::mt19937_64 rng_;

  std::array<std::uint32_t, 256> requestsByCommand_{};  // good requests, for status=CMD:CODE@N
  std::array<std::uint8_t, link::kRxBufSize> rx_{};
  std::array<std::uint8_t, link::kPacketBufSize> packet_{};  // each request, decoded
  link::FrameReceiver receiver_{{rx_, packet_}};
  SimTime now_{0};  // of the chunk being received
  std::array<std::uint8_t, link::kPacketBufSize> reply_{};
  std::array<std::uint8_t, kScratchSize> scratch_{};

  std::array<std::uint8_t, kOutBufSize> out_{};
  std::size_t outEnd_ = 0;
  std::array<Piece, kMaxPieces> pieces_{};
  std::size_t pieceHead_ = 0;
  std::size_t pieceCount_ = 0;
  SimTime lastDue_{0};

  std::uint64_t checkedReplies_ = 0;
  bool hangingUp_ = false;
  bool replugDone_ = false;  // replug-after acts once
};

}  // namespace velmir::sim
