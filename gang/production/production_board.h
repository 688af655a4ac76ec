// What the production view shows, decided without any widget: one tile per channel (the
// unit's state in words, its counts, a failure that stays marked until the operator
// acknowledges it) and the totals of the run (counts, yield, chips per hour recently and since
// the start, elapsed time). The window only draws it; the core feeds it the events it already
// has (a unit found or lost, a download started or ended, monitoring started, each step and
// each finished cycle of an info packet) and the timer's ticks.
//
// States: a unit not found is "not connected"; found and waiting, "idle"; during a Download,
// "downloading"; while a cycle runs, "programming" with its step; after a cycle, "passed" or
// "failed" until the next cycle's first step; a unit whose port went away is "lost" until it
// is found again; a unit in production that reports nothing for the stall time (10 s unless
// set) is "stalled" until it reports again.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "gang/channel/channel.h"
#include "gang/shell/channel_events.h"

namespace velmir::gang {

// The step of a cycle in words, from the info packet's state and progress:
// "main flash 40%", "blank check", ...
std::string StepText(std::uint8_t infoState, std::uint16_t count, std::uint16_t total);

// Told after every change to a tile: which channel, and what changed (ChannelChange bits).
class BoardWatcher {
 public:
  virtual void TileChanged(int channel, std::uint8_t changes) = 0;

 protected:
  ~BoardWatcher() = default;
};

class ProductionBoard {
 public:
  static constexpr BoardClock::duration kDefaultStall = std::chrono::seconds(10);
  static constexpr BoardClock::duration kRecentWindow = std::chrono::minutes(5);

  explicit ProductionBoard(BoardClock::duration stallAfter = kDefaultStall)
      : stallAfter_(stallAfter) {}

  void SetStallTime(BoardClock::duration stallAfter) { stallAfter_ = stallAfter; }
  // Who hears of every change to a tile (none: nobody).
  void Watch(BoardWatcher* watcher) { watcher_ = watcher; }
  BoardClock::duration StallTime() const { return stallAfter_; }

  // Channels are 1..kChannelCount; other numbers are ignored.
  void UnitFound(int channel, std::string port, std::string unit, BoardClock::time_point now);
  void UnitLost(int channel, BoardClock::time_point now);
  void DownloadStarted(int channel, BoardClock::time_point now);
  // The download ended; a good one leaves the unit producing on its own.
  void DownloadEnded(int channel, bool ok, BoardClock::time_point now);
  void MonitoringStarted(int channel, BoardClock::time_point now);
  void StepReported(int channel, std::uint8_t infoState, std::uint16_t count, std::uint16_t total,
                    BoardClock::time_point now);
  void CycleFinished(int channel, int resultCode, std::string resultText, std::string timeText,
                     BoardClock::time_point now);
  // Marks units in production that have been silent for the stall time. Returns whether a
  // tile changed.
  bool Tick(BoardClock::time_point now);
  // The operator saw the failure: its mark goes, the unit's state stays.
  void Acknowledge(int channel);

  const ChannelTile& Tile(int channel) const;

  std::int64_t TotalOk() const { return totalOk_; }
  std::int64_t TotalNg() const { return totalNg_; }
  std::optional<double> Yield() const;
  // Finished cycles per hour since the first production event, and over the last five
  // minutes (or since the start, when that is shorter); nullopt before a second has passed.
  std::optional<double> ChipsPerHourSinceStart(BoardClock::time_point now) const;
  std::optional<double> ChipsPerHourRecent(BoardClock::time_point now) const;
  // Time since the first production event; zero before it.
  BoardClock::duration Elapsed(BoardClock::time_point now) const;

 private:
  ChannelTile* Find(int channel);
  void Started(BoardClock::time_point now);
  void Told(int channel, const ChannelTile& tile, TileState before, std::uint8_t changes);

  std::array<ChannelTile, kChannelCount> tiles_{};
  BoardClock::duration stallAfter_;
  std::int64_t totalOk_ = 0, totalNg_ = 0;
  std::optional<BoardClock::time_point> start_;
  std::deque<BoardClock::time_point> recent_;  // finish times within the recent window
  BoardWatcher* watcher_ = nullptr;
  std::string stepScratch_;  // the next step's words, made before they replace the tile's
};

}  // namespace velmir::gang
