// One channel's state as the production board holds it, and the stream of changes to it that
// the core tells its front ends: the unit's state, its step, its gauge, its counts, the end of
// an operation on it and a failure marked on it. The window's tiles, velmir-cli's progress and
// the tests read the same stream, so what one shows the others show.
//
// Contract:
//  - Every change to a channel's tile, every move of its gauge and every outcome on it is told
//    once, after the change, through ChannelObserver::ChannelChanged.
//  - The event refers to the core's own data (the tile, the gauge, the outcome): it holds for
//    the call only. Telling an event allocates nothing.
//  - An observer may not call back into the core before returning.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace velmir::gang {

using BoardClock = std::chrono::steady_clock;

enum class TileState : std::uint8_t {
  kNotConnected,
  kIdle,
  kDownloading,
  kProgramming,
  kPassed,
  kFailed,
  kLost,
  kStalled,
};

// "not connected", "idle", "downloading", "programming", "passed", "failed", "lost", "stalled".
std::string_view TileStateText(TileState state);

struct MarkedFailure {
  int resultCode = 0;
  std::string resultText;  // as the record and the pane's completion line end
  std::string timeText;    // the wall time the caller gave, as the operator reads it
  bool operator==(const MarkedFailure&) const = default;
};

// One channel on the production board.
struct ChannelTile {
  TileState state = TileState::kNotConnected;
  std::string step;  // while programming: "main flash 40%", "erasing", ...
  std::string port, unit;
  std::int64_t ok = 0, ng = 0;
  std::optional<MarkedFailure> failure;  // the last failure not yet acknowledged
  bool inProduction = false;             // downloading or monitoring: silence means a stall
  BoardClock::time_point lastReport{};

  std::optional<double> Yield() const;  // OK / (OK + NG)
};

// What changed, as bits: an event may carry several.
enum ChannelChange : std::uint8_t {
  kStateChanged = 1U << 0,     // tile.state (and the unit's port and name when found)
  kStepChanged = 1U << 1,      // tile.step
  kProgressChanged = 1U << 2,  // the gauge
  kCountsChanged = 1U << 3,    // tile.ok, tile.ng
  kOutcomeTold = 1U << 4,      // an operation on the unit ended: outcome is set
  kFailureChanged = 1U << 5,   // tile.failure marked or acknowledged
};

struct ChannelEvent {
  int channel = 0;  // 1..8
  std::uint8_t changes = 0;
  const ChannelTile& tile;                  // the channel as it stands after the change
  const shell::GaugeView& gauge;            // its gauge as it stands
  const shell::Outcome* outcome = nullptr;  // with kOutcomeTold only

  bool Has(ChannelChange change) const { return (changes & change) != 0; }
};

class ChannelObserver {
 public:
  virtual void ChannelChanged(const ChannelEvent& event) = 0;

 protected:
  ~ChannelObserver() = default;
};

}  // namespace velmir::gang
