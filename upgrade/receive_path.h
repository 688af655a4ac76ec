// The wizard's receive path: the link's frame receiver (link/frame_receiver.h) on the
// wizard's own fixed buffers; frames are decoded into the packet buffer the wizard lends it. Chunks
// are gathered until a frame is complete, so a reply split across chunks waits here for its rest;
// the buffer is bounded and drops stale input rather than overflow.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "link/frame_receiver.h"
#include "link/packet.h"

namespace velmir::upgrade {

class ReceivePath : private link::FrameSink {
 public:
  // packet (at least kPacketBufSize long, outliving the path) takes every decoded frame.
  explicit ReceivePath(std::span<std::uint8_t> packet) : receiver_({rxBuf_, packet, 0}) {}
  ReceivePath(const ReceivePath&) = delete;
  ReceivePath& operator=(const ReceivePath&) = delete;

  // Every complete frame goes to taker as channel 1's (link::FrameTaker).
  void Receive(std::span<const std::uint8_t> chunk, link::FrameTaker& taker);
  // Forgets the partial input. Called from a taker, it also drops the frames still to come
  // from the chunk being handed out: they belong to the input that is now stale.
  void Clear();
  std::size_t Pending() const { return receiver_.Pending().size(); }

 private:
  void TakeFrame(const link::ReceivedFrame& frame) override;

  std::array<std::uint8_t, link::kRxBufSize> rxBuf_{};
  link::FrameReceiver receiver_;
  link::FrameTaker* taker_ = nullptr;  // set while a chunk is handed out
  bool cleared_ = false;
};

}  // namespace velmir::upgrade
