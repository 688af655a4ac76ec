// The receive path of a device channel: chunks in, complete frames out; plus what a line
// error and a timer tick do to the channel's input and time-out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "gang/channel/channel.h"
#include "link/frame_receiver.h"

namespace velmir::gang {

// Reloads the channel's time-out and runs the link's receive path (link/frame_receiver.h)
// over RxBuf and RxCount: every complete frame of at least the channel's shortest length goes
// to taker with the channel's number, in order, decoded into PacketBuf; the unconsumed rest
// stays at the front of RxBuf. The taker must not touch RxBuf or RxCount. When the chunk
// would not fit, stale content gives way as the receive path describes.
void ReceiveChunk(DeviceChannel& channel, std::span<const std::uint8_t> chunk,
                  link::FrameTaker& taker);

// A line error: the partial input is gone. A running operation keeps counting its
// time-out, so a unit that then falls silent is still reported.
void ReceiveLineError(DeviceChannel& channel);

enum class TickOutcome {
  kNothing,
  kOperationTimedOut,  // Busy and the count reached 0: the caller reports the failure
  kStaleInputDropped,  // idle and the count reached 0: RxCount is now 0
};

// One 10 ms tick of the channel's count: counts a busy channel's operation and an idle
// channel's stale input; anything else stands still. The count wraps below 0.
TickOutcome TickChannel(DeviceChannel& channel);

}  // namespace velmir::gang
