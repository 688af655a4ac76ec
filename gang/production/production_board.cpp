/*
 * Turns production events into one tile per channel plus the totals of the run. An event method
 * looks up its tile, notes the state it had, changes the tile and, where something visible may
 * have changed, ends in Told, which passes the change bits to the watcher. The first download,
 * monitoring, step or finished cycle fixes the start time that the hourly rates count from. Events
 * stamp the tile's last report time, and Tick compares that stamp with the stall time. The caller
 * passes the time in, so it must use one clock throughout.
 */
#include "gang/production/production_board.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace velmir::gang {
namespace {

// 30 chips in 90 seconds give 30 * 3600 / 90 = 1200. The span must not be zero; both callers turn
// away spans under one second first.
double PerHour(std::int64_t count, BoardClock::duration span) {
  const double seconds = std::chrono::duration<double>(span).count();
  return static_cast<double>(count) * 3600.0 / seconds;
}

}  // namespace

namespace {

// The step's words into out, reusing its room: a unit reports its step many times a second.
void WriteStepText(std::string& out, std::uint8_t infoState, std::uint16_t count,
                   std::uint16_t total) {
  const char* name = nullptr;
  bool withShare = false;
  switch (infoState) {
    case 0x10:
      name = "starting";
      break;
    case 0x20:
      name = "blank check";
      break;
    case 0x30:
      name = "erasing";
      break;
    case 0x40:
      name = "main flash";
      withShare = true;
      break;
    case 0x50:
      name = "EEP data";
      withShare = true;
      break;
    case 0x70:
      name = "verifying main flash";
      break;
    case 0x80:
      name = "verifying EEP data";
      break;
    case 0xA0:
      name = "option bytes";
      break;
    default:
      break;
  }
  std::array<char, 24> text{};
  // A state without words is shown by its number, so 0x60 reads "step 0x60".
  if (name == nullptr) {
    std::snprintf(text.data(), text.size(), "step 0x%02X", static_cast<unsigned>(infoState));
    out.assign(text.data());
    return;
  }
  out.assign(name);
  // A total of 0 leaves the share out instead of dividing by it. The count is raised by 2 and the
  // share capped: 38 of 100 shows 40%, and 99 of 100 would be 101% but shows 100%.
  if (withShare && total > 0) {
    const unsigned share = std::min(100U, (count + 2U) * 100U / total);
    std::snprintf(text.data(), text.size(), " %u%%", share);
    out.append(text.data());
  }
}

}  // namespace

std::string StepText(std::uint8_t infoState, std::uint16_t count, std::uint16_t total) {
  std::string text;
  WriteStepText(text, infoState, count, total);
  return text;
}

// Channel 1 sits at index 0. Any other number outside the range gives null, on which the callers
// return without a change.
ChannelTile* ProductionBoard::Find(int channel) {
  if (channel < 1 || channel > kChannelCount) return nullptr;
  return &tiles_[static_cast<std::size_t>(channel - 1)];
}

// An unknown channel gets a shared default tile, so the reference is valid for any number.
const ChannelTile& ProductionBoard::Tile(int channel) const {
  static const ChannelTile kNone;
  if (channel < 1 || channel > kChannelCount) return kNone;
  return tiles_[static_cast<std::size_t>(channel - 1)];
}

// Later calls change nothing, so a second download or a new unit does not restart the elapsed
// time.
void ProductionBoard::Started(BoardClock::time_point now) {
  if (!start_) start_ = now;
}

// Call this after the tile has changed, with the state it had before: the state bit comes from
// comparing the two, and the watcher may read the new tile at once. Without any bit the watcher is
// not called, as when a unit repeats the same step.
void ProductionBoard::Told(int channel, const ChannelTile& tile, TileState before,
                           std::uint8_t changes) {
  if (tile.state != before) changes |= kStateChanged;
  if (changes != 0 && watcher_ != nullptr) watcher_->TileChanged(channel, changes);
}

// Counts and an unacknowledged failure stay with the channel when a unit is found again.
// Production is switched off, so that an idle unit's silence is not taken for a stall.
void ProductionBoard::UnitFound(int channel, std::string port, std::string unit,
                                BoardClock::time_point now) {
  ChannelTile* tile = Find(channel);
  if (tile == nullptr) return;
  const TileState before = tile->state;
  // Must be read before the step is cleared, or the watcher would not hear that the words went
  // away.
  const std::uint8_t step = tile->step.empty() ? 0 : kStepChanged;
  tile->port = std::move(port);
  tile->unit = std::move(unit);
  tile->state = TileState::kIdle;
  tile->step.clear();
  tile->inProduction = false;
  tile->lastReport = now;
  // The port and the unit's name may be new even when the state is not.
  Told(channel, *tile, before, kStateChanged | step);
}

// A channel that had no unit stays "not connected" rather than becoming "lost". Losing a lost unit
// again yields no change bits, so the watcher stays quiet.
void ProductionBoard::UnitLost(int channel, BoardClock::time_point now) {
  ChannelTile* tile = Find(channel);
  if (tile == nullptr || tile->state == TileState::kNotConnected) return;
  const TileState before = tile->state;
  const std::uint8_t step = tile->step.empty() ? 0 : kStepChanged;
  tile->state = TileState::kLost;
  tile->step.clear();
  tile->inProduction = false;
  tile->lastReport = now;
  Told(channel, *tile, before, step);
}

// Production is switched on already here, so a download during which nothing is reported for the
// stall time is marked stalled by Tick.
void ProductionBoard::DownloadStarted(int channel, BoardClock::time_point now) {
  ChannelTile* tile = Find(channel);
  if (tile == nullptr) return;
  Started(now);
  const TileState before = tile->state;
  const std::uint8_t step = tile->step.empty() ? 0 : kStepChanged;
  tile->state = TileState::kDownloading;
  tile->step.clear();
  tile->inProduction = true;
  tile->lastReport = now;
  Told(channel, *tile, before, step);
}

// A lost unit stays lost whatever the download's outcome. Otherwise the outcome decides whether
// Tick goes on watching the unit for silence.
void ProductionBoard::DownloadEnded(int channel, bool ok, BoardClock::time_point now) {
  ChannelTile* tile = Find(channel);
  if (tile == nullptr || tile->state == TileState::kLost) return;
  tile->lastReport = now;
  const TileState before = tile->state;
  // A unit that already reports a cycle keeps that state.
  if (tile->state == TileState::kDownloading) tile->state = TileState::kIdle;
  tile->inProduction = ok;
  Told(channel, *tile, before, 0);
}

// Only arms the stall check and starts the run's clock; state and words stay, so the watcher is
// not told.
void ProductionBoard::MonitoringStarted(int channel, BoardClock::time_point now) {
  ChannelTile* tile = Find(channel);
  if (tile == nullptr || tile->state == TileState::kLost) return;
  Started(now);
  tile->inProduction = true;
  tile->lastReport = now;
}

// A report lifts the tile out of any state, stalled and lost included, because it shows that the
// unit is working.
void ProductionBoard::StepReported(int channel, std::uint8_t infoState, std::uint16_t count,
                                   std::uint16_t total, BoardClock::time_point now) {
  ChannelTile* tile = Find(channel);
  if (tile == nullptr) return;
  Started(now);
  const TileState before = tile->state;
  tile->state = TileState::kProgramming;
  WriteStepText(stepScratch_, infoState, count, total);
  std::uint8_t changes = 0;
  if (stepScratch_ != tile->step) {
    // Swapped, not copied: both keep their room for the next step.
    tile->step.swap(stepScratch_);
    changes |= kStepChanged;
  }
  tile->inProduction = true;
  tile->lastReport = now;
  Told(channel, *tile, before, changes);
}

void ProductionBoard::CycleFinished(int channel, int resultCode, std::string resultText,
                                    std::string timeText, BoardClock::time_point now) {
  ChannelTile* tile = Find(channel);
  if (tile == nullptr) return;
  Started(now);
  const TileState before = tile->state;
  std::uint8_t changes = kCountsChanged | (tile->step.empty() ? 0 : kStepChanged);
  tile->inProduction = true;
  tile->lastReport = now;
  tile->step.clear();
  // A pass leaves an earlier failure marked: after a failed and then a good chip the tile says
  // passed and still carries the failure. Only a newer failure replaces it, or Acknowledge removes
  // it.
  if (resultCode == 6) {
    ++tile->ok;
    ++totalOk_;
    tile->state = TileState::kPassed;
  } else {
    ++tile->ng;
    ++totalNg_;
    tile->state = TileState::kFailed;
    tile->failure = MarkedFailure{resultCode, std::move(resultText), std::move(timeText)};
    changes |= kFailureChanged;
  }
  // Added before the old times are dropped, so the deque is not empty in the loop below, which
  // stops at this entry at the latest. A time exactly five minutes old is kept.
  recent_.push_back(now);
  while (now - recent_.front() > kRecentWindow) recent_.pop_front();
  Told(channel, *tile, before, changes);
}

// A stalled tile is skipped, so each stall is told once; the next step report sets it to
// programming and thereby arms the check again.
bool ProductionBoard::Tick(BoardClock::time_point now) {
  bool changed = false;
  for (int n = 1; n <= kChannelCount; ++n) {
    ChannelTile& tile = tiles_[static_cast<std::size_t>(n - 1)];
    if (!tile.inProduction || tile.state == TileState::kStalled || tile.state == TileState::kLost ||
        tile.state == TileState::kNotConnected) {
      continue;
    }
    if (now - tile.lastReport >= stallAfter_) {
      const TileState before = tile.state;
      const std::uint8_t step = tile.step.empty() ? 0 : kStepChanged;
      tile.state = TileState::kStalled;
      tile.step.clear();
      changed = true;
      Told(n, tile, before, step);
    }
  }
  return changed;
}

// The present state is passed as the earlier one, so the watcher hears of the failure mark alone.
void ProductionBoard::Acknowledge(int channel) {
  ChannelTile* tile = Find(channel);
  if (tile == nullptr || !tile->failure) return;
  tile->failure.reset();
  Told(channel, *tile, tile->state, kFailureChanged);
}

// A share from 0 to 1: 97 good and 3 failed chips give 0.97. Before the first chip there is no
// yield rather than a division by zero.
std::optional<double> ProductionBoard::Yield() const {
  if (totalOk_ + totalNg_ == 0) return std::nullopt;
  return static_cast<double>(totalOk_) / static_cast<double>(totalOk_ + totalNg_);
}

// Failed chips count too, since the rate measures finished cycles.
std::optional<double> ProductionBoard::ChipsPerHourSinceStart(BoardClock::time_point now) const {
  const BoardClock::duration span = Elapsed(now);
  if (span < std::chrono::seconds(1)) return std::nullopt;
  return PerHour(totalOk_ + totalNg_, span);
}

// The finish times are in order; those older than the window are passed over here and
// dropped with the next finished cycle.
std::optional<double> ProductionBoard::ChipsPerHourRecent(BoardClock::time_point now) const {
  // The search relies on the times being in order, the too old ones in front.
  const auto first =
      std::partition_point(recent_.begin(), recent_.end(),
                           [&](BoardClock::time_point t) { return now - t > kRecentWindow; });
  // Early in the run the window is cut to the time elapsed: 10 chips in the first two minutes give
  // 300 per hour, where the full five minutes would give 120.
  const BoardClock::duration span = std::min(Elapsed(now), kRecentWindow);
  if (span < std::chrono::seconds(1)) return std::nullopt;
  return PerHour(static_cast<std::int64_t>(recent_.end() - first), span);
}

// A time before the start gives zero instead of a negative span, which the rates then treat as too
// short.
BoardClock::duration ProductionBoard::Elapsed(BoardClock::time_point now) const {
  if (!start_ || now < *start_) return BoardClock::duration::zero();
  return now - *start_;
}

}  // namespace velmir::gang
