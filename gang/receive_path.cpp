/*
 * Collects a channel's received bytes, cuts frames out of them and runs its countdown.
 * ReceiveChunk appends to RxBuf, passes frames to the taker and keeps the unfinished rest for the
 * next chunk; each chunk also reloads the TimeoutTicks that TickChannel counts down.
 */
#include "gang/receive_path.h"

#include <cstring>

#include "link/frame.h"

namespace velmir::gang {

void ReceiveChunk(DeviceChannel& channel, std::span<const std::uint8_t> chunk, FrameTaker& taker) {
  const ChannelTraits& traits = ChannelTraitsOf(channel.Number);
  channel.TimeoutTicks = traits.chunkReloadTicks;

  auto& rx = channel.RxBuf;
  if (chunk.size() > rx.size()) chunk = chunk.last(rx.size());  // beyond any port's chunk
  // When the chunk does not fit behind the kept bytes, those are dropped in favour of the new
  // ones.
  if (channel.RxCount + chunk.size() > rx.size()) channel.RxCount = 0;
  std::memcpy(rx.data() + channel.RxCount, chunk.data(), chunk.size());
  const std::size_t count = channel.RxCount + chunk.size();
  channel.RxCount = static_cast<std::uint16_t>(count);

  std::size_t position = 0;
  std::size_t kept = 0;
  for (;;) {
    // Remembers where the last successful extraction ended, as a failed one may move position.
    // With 20 bytes and one frame ending at 12, the last 8 move to the front.
    kept = position;
    std::size_t frameLen = 0;
    if (!link::ExtractFrame(std::span<const std::uint8_t>(rx.data(), count), position,
                            channel.FrameBuf, frameLen)) {
      break;
    }
    if (frameLen >= traits.shortestFrame) taker.TakeFrame(channel, frameLen);
  }

  const std::size_t rest = count - kept;
  if (rest > 0 && kept > 0) std::memmove(rx.data(), rx.data() + kept, rest);
  channel.RxCount = static_cast<std::uint16_t>(rest);
}

void ReceiveLineError(DeviceChannel& channel) {
  channel.RxCount = 0;
}

TickOutcome TickChannel(DeviceChannel& channel) {
  if (channel.Busy) {
    --channel.TimeoutTicks;
    return channel.TimeoutTicks == 0 ? TickOutcome::kOperationTimedOut : TickOutcome::kNothing;
  }
  if (channel.PendingCmd == PendIdle) {
    --channel.TimeoutTicks;
    if (channel.TimeoutTicks != 0) return TickOutcome::kNothing;
    channel.RxCount = 0;
    return TickOutcome::kStaleInputDropped;
  }
  return TickOutcome::kNothing;
}

}  // namespace velmir::gang
