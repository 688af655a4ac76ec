/*
 * Gives a tile's state the words that front ends show, and works out a channel's yield from its
 * counts.
 */
#include "gang/shell/channel_events.h"

namespace velmir::gang {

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
  // Reached only by a value outside the enum.
  return "";
}

std::optional<double> ChannelTile::Yield() const {
  // A channel without results has no yield, which avoids 0/0; 3 ok and 1 ng give 0.75.
  if (ok + ng == 0) return std::nullopt;
  return static_cast<double>(ok) / static_cast<double>(ok + ng);
}

}  // namespace velmir::gang
