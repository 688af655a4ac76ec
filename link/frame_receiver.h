// The receive path of the link: a byte stream in chunks, decoded frames out. Every receiver
// of frames uses it: the gang programmer's channels, the upgrade wizard's port, the simulated
// unit, the wire trace, the benchmark, the fuzz target and the tests. Frames are cut and
// decoded here and nowhere else.
//
// Contract:
//  - The buffers belong to the user and are fixed for the whole run: `rx` gathers the
//    stream, `packet` takes one decoded packet at a time. Nothing is allocated, whatever
//    arrives.
//  - Feeding a chunk appends it and hands every complete frame (0xC0, escaped packet, 0xC0)
//    to the sink, in stream order, before it returns: decoded into `packet` (DecodeRawFrame,
//    link/frame.h), with its verdict and its raw bytes. Frames are found as FindFrame finds
//    them: bytes between frames (the 0xFF trailer, noise) are skipped, and an empty frame or
//    one of only 0xFF resynchronises.
//  - Raw frames shorter than `shortestFrame` are dropped unseen. A frame whose packet is
//    larger than the packet buffer comes as a bad frame.
//  - What stays in rx is the unconsumed rest, from where the last search began: an
//    unfinished frame, possibly behind the previous frame's trailer.
//  - Bounded: when a chunk does not fit behind the rest, the bytes before the rest's first
//    0xC0 go first (no frame can start in them); when it still does not fit, the whole
//    stale rest goes and the chunk is kept: a buffer that full holds no frame worth waiting
//    for (with the programs' sizes, the longest frame and the largest chunk always fit
//    together). A chunk larger than rx is taken in pieces, each filling the free room, so a
//    frame that fits the buffer is never lost to its own chunk. The sink hears of every
//    drop of held input through InputDropped.
//  - The user decides when partial input is stale (a line error, an idle time-out) and
//    clears it: FrameReceiver::Clear, or setting its own count to 0.
//  - The sink may write into the packet buffer (a reply's answer is built there); it must not
//    touch rx nor feed the same receiver again from inside TakeFrame.
//  - Single-threaded, like everything in link/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmir::link {

// One frame as the receive path hands it over, valid until TakeFrame returns.
struct ReceivedFrame {
  // kResultOk, or kResultBadFrame: a bad escape, fewer than 8 bytes, or a packet larger than
  // the packet buffer.
  std::uint8_t result = 0;
  // The decoded packet, in the user's packet buffer. For a bad frame what DecodeRawFrame
  // leaves: the short packet, or nothing after a bad escape or an oversized packet.
  std::span<const std::uint8_t> packet;
  // The frame as it arrived, 0xC0 at both ends (in rx), for those who show it.
  std::span<const std::uint8_t> raw;
};

// Where complete frames go.
class FrameSink {
 public:
  // frame.raw is at least the shortest length long.
  virtual void TakeFrame(const ReceivedFrame& frame) = 0;
  // bytes of input that had begun a frame were thrown away to make room.
  virtual void InputDropped(std::size_t bytes) { static_cast<void>(bytes); }

 protected:
  ~FrameSink() = default;
};

// Where a program's receive path hands its frames: the one contract that the gang
// programmer's channels and the wizard's port share. channel is the receiving channel,
// 1..8 (the wizard's one port is 1); frame is one decoded frame as above. The taker must not
// feed the same receive path from inside TakeFrame.
class FrameTaker {
 public:
  virtual void TakeFrame(int channel, const ReceivedFrame& frame) = 0;

 protected:
  ~FrameTaker() = default;
};

// The user's buffers and the one setting in which receivers differ.
struct FrameBuffers {
  std::span<std::uint8_t> rx;
  std::span<std::uint8_t> packet;
  std::size_t shortestFrame = 0;
};

// For a user that keeps its own fill count (a device channel's RxCount): rx holds rxCount
// bytes of earlier input; chunk is appended and every complete frame goes to sink. Returns
// the new fill count. rxCount beyond rx's size counts as full.
std::size_t ReceiveFrames(const FrameBuffers& buffers, std::size_t rxCount,
                          std::span<const std::uint8_t> chunk, FrameSink& sink);

// For a user without a record of its own (the wizard's port, the simulated unit, tools):
// the buffers and the fill count together.
class FrameReceiver {
 public:
  explicit FrameReceiver(const FrameBuffers& buffers) : buffers_(buffers) {}

  void Feed(std::span<const std::uint8_t> chunk, FrameSink& sink) {
    count_ = ReceiveFrames(buffers_, count_, chunk, sink);
  }
  // Drops the partial input (line error, idle time-out).
  void Clear() { count_ = 0; }
  // The unconsumed rest.
  std::span<const std::uint8_t> Pending() const { return buffers_.rx.first(count_); }

 private:
  FrameBuffers buffers_;
  std::size_t count_ = 0;
};

}  // namespace velmir::link
