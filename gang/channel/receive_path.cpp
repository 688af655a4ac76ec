/*
 * Moves received bytes through the frame receiver to the taker and runs each channel's countdown.
 * RxCount carries the bytes still held in RxBuf from one chunk to the next, and TimeoutTicks is
 * reloaded by chunks and lowered by ticks.
 */
#include "gang/channel/receive_path.h"

#include "link/frame_receiver.h"

namespace velmir::gang {

namespace {

// Hands the receiver's frames, decoded into the channel's PacketBuf, to the taker.
class ChannelSink final : public link::FrameSink {
 public:
  ChannelSink(int number, link::FrameTaker& taker) : number_(number), taker_(taker) {}
  void TakeFrame(const link::ReceivedFrame& frame) override { taker_.TakeFrame(number_, frame); }

 private:
  int number_;
  link::FrameTaker& taker_;
};

}  // namespace

void ReceiveChunk(DeviceChannel& channel, std::span<const std::uint8_t> chunk,
                  link::FrameTaker& taker) {
  const ChannelTraits& traits = ChannelTraitsOf(channel.Number);
  // Reloaded before the frames are handed over, so a value the taker sets meanwhile is kept.
  channel.TimeoutTicks = traits.chunkReloadTicks;
  ChannelSink sink(channel.Number, taker);
  const link::FrameBuffers buffers{channel.RxBuf, channel.PacketBuf, traits.shortestFrame};
  channel.RxCount =
      static_cast<std::uint16_t>(link::ReceiveFrames(buffers, channel.RxCount, chunk, sink));
}

// Forgets the bytes gathered so far, so the next chunk starts a new frame.
void ReceiveLineError(DeviceChannel& channel) {
  channel.RxCount = 0;
}

// Reports an outcome only on the tick that brings the count to 0; a further tick would wrap it to
// 65535.
TickOutcome TickChannel(DeviceChannel& channel) {
  if (channel.Busy) {
    --channel.TimeoutTicks;
    return channel.TimeoutTicks == 0 ? TickOutcome::kOperationTimedOut : TickOutcome::kNothing;
  }
  if (channel.PendingCmd == PendingCommand::kIdle) {
    --channel.TimeoutTicks;
    if (channel.TimeoutTicks != 0) return TickOutcome::kNothing;
    channel.RxCount = 0;
    return TickOutcome::kStaleInputDropped;
  }
  return TickOutcome::kNothing;
}

}  // namespace velmir::gang
