#include "gang/production/production_board.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace velmir::gang {
namespace {

double PerHour(std::int64_t count, BoardClock::duration span) {
  const double seconds = std::chrono::duration<double>(span).count();
  return static_cast<double>(count) * 3600.0 / seconds;
}

}  // namespace

std::string_view TileStateText(TileState state) {
  switch (state) {
    case TileState::kNotConnected:
      return "not connected";
    case TileState::kIdle:
      return "idle";
    case TileState::kDownloading:
      return "downloading";
    case TileState::kProgramming:
      return "programming";
    case TileState::kPassed:
      return "passed";
    case TileState::kFailed:
      return "failed";
    case TileState::kLost:
      return "lost";
    case TileState::kStalled:
      return "stalled";
  }
  return "";
}

std::string StepText(std::uint8_t infoState, std::uint16_t count, std::uint16_t total) {
  auto withShare = [&](const char* name) {
    std::string text = name;
    if (total > 0) {
      const unsigned share = std::min(100U, (count + 2U) * 100U / total);
      text += " " + std::to_string(share) + "%";
    }
    return text;
  };
  switch (infoState) {
    case 0x10:
      return "starting";
    case 0x20:
      return "blank check";
    case 0x30:
      return "erasing";
    case 0x40:
      return withShare("main flash");
    case 0x50:
      return withShare("EEP data");
    case 0x70:
      return "verifying main flash";
    case 0x80:
      return "verifying EEP data";
    case 0xA0:
      return "option bytes";
    default: {
      std::array<char, 16> text{};
      std::snprintf(text.data(), text.size(), "step 0x%02X", static_cast<unsigned>(infoState));
      return text.data();
    }
  }
}

std::optional<double> ChannelTile::Yield() const {
  if (ok + ng == 0) return std::nullopt;
  return static_cast<double>(ok) / static_cast<double>(ok + ng);
}

ChannelTile* ProductionBoard::Find(int channel) {
  if (channel < 1 || channel > kChannelCount) return nullptr;
  return &tiles_[static_cast<std::size_t>(channel - 1)];
}

const ChannelTile& ProductionBoard::Tile(int channel) const {
  static const ChannelTile kNone;
  if (channel < 1 || channel > kChannelCount) return kNone;
  return tiles_[static_cast<std::size_t>(channel - 1)];
}

void ProductionBoard::Started(BoardClock::time_point now) {
  if (!start_) start_ = now;
}

void ProductionBoard::UnitFound(int channel, std::string port, std::string unit,
                                BoardClock::time_point now) {
  ChannelTile* tile = Find(channel);
  if (tile == nullptr) return;
  tile->port = std::move(port);
  tile->unit = std::move(unit);
  tile->state = TileState::kIdle;
  tile->step.clear();
  tile->inProduction = false;
  tile->lastReport = now;
}

void ProductionBoard::UnitLost(int channel, BoardClock::time_point now) {
  ChannelTile* tile = Find(channel);
  if (tile == nullptr || tile->state == TileState::kNotConnected) return;
  tile->state = TileState::kLost;
  tile->step.clear();
  tile->inProduction = false;
  tile->lastReport = now;
}

void ProductionBoard::DownloadStarted(int channel, BoardClock::time_point now) {
  ChannelTile* tile = Find(channel);
  if (tile == nullptr) return;
  Started(now);
  tile->state = TileState::kDownloading;
  tile->step.clear();
  tile->inProduction = true;
  tile->lastReport = now;
}

void ProductionBoard::DownloadEnded(int channel, bool ok, BoardClock::time_point now) {
  ChannelTile* tile = Find(channel);
  if (tile == nullptr || tile->state == TileState::kLost) return;
  tile->lastReport = now;
  // A unit that already reports a cycle keeps that state.
  if (tile->state == TileState::kDownloading) tile->state = TileState::kIdle;
  tile->inProduction = ok;
}

void ProductionBoard::MonitoringStarted(int channel, BoardClock::time_point now) {
  ChannelTile* tile = Find(channel);
  if (tile == nullptr || tile->state == TileState::kLost) return;
  Started(now);
  tile->inProduction = true;
  tile->lastReport = now;
}

void ProductionBoard::StepReported(int channel, std::uint8_t infoState, std::uint16_t count,
                                   std::uint16_t total, BoardClock::time_point now) {
  ChannelTile* tile = Find(channel);
  if (tile == nullptr) return;
  Started(now);
  tile->state = TileState::kProgramming;
  tile->step = StepText(infoState, count, total);
  tile->inProduction = true;
  tile->lastReport = now;
}

void ProductionBoard::CycleFinished(int channel, int resultCode, std::string resultText,
                                    std::string timeText, BoardClock::time_point now) {
  ChannelTile* tile = Find(channel);
  if (tile == nullptr) return;
  Started(now);
  tile->inProduction = true;
  tile->lastReport = now;
  tile->step.clear();
  if (resultCode == 6) {
    ++tile->ok;
    ++totalOk_;
    tile->state = TileState::kPassed;
  } else {
    ++tile->ng;
    ++totalNg_;
    tile->state = TileState::kFailed;
    tile->failure = MarkedFailure{resultCode, std::move(resultText), std::move(timeText)};
  }
  recent_.push_back(now);
  while (now - recent_.front() > kRecentWindow) recent_.pop_front();
}

bool ProductionBoard::Tick(BoardClock::time_point now) {
  bool changed = false;
  for (ChannelTile& tile : tiles_) {
    if (!tile.inProduction || tile.state == TileState::kStalled || tile.state == TileState::kLost ||
        tile.state == TileState::kNotConnected) {
      continue;
    }
    if (now - tile.lastReport >= stallAfter_) {
      tile.state = TileState::kStalled;
      tile.step.clear();
      changed = true;
    }
  }
  return changed;
}

void ProductionBoard::Acknowledge(int channel) {
  if (ChannelTile* tile = Find(channel)) tile->failure.reset();
}

std::optional<double> ProductionBoard::Yield() const {
  if (totalOk_ + totalNg_ == 0) return std::nullopt;
  return static_cast<double>(totalOk_) / static_cast<double>(totalOk_ + totalNg_);
}

std::optional<double> ProductionBoard::ChipsPerHourSinceStart(BoardClock::time_point now) const {
  const BoardClock::duration span = Elapsed(now);
  if (span < std::chrono::seconds(1)) return std::nullopt;
  return PerHour(totalOk_ + totalNg_, span);
}

// The finish times are in order; those older than the window are passed over here and
// dropped with the next finished cycle.
std::optional<double> ProductionBoard::ChipsPerHourRecent(BoardClock::time_point now) const {
  const auto first =
      std::partition_point(recent_.begin(), recent_.end(),
                           [&](BoardClock::time_point t) { return now - t > kRecentWindow; });
  const BoardClock::duration span = std::min(Elapsed(now), kRecentWindow);
  if (span < std::chrono::seconds(1)) return std::nullopt;
  return PerHour(static_cast<std::int64_t>(recent_.end() - first), span);
}

BoardClock::duration ProductionBoard::Elapsed(BoardClock::time_point now) const {
  if (!start_ || now < *start_) return BoardClock::duration::zero();
  return now - *start_;
}

}  // namespace velmir::gang
