// The wizard's receive path: gathers received chunks in a bounded buffer and hands every
// complete frame, in order, to a taker. A reply split across chunks waits here for its
// rest; a buffer that would overflow drops its stale content first.
//
// This is the wizard's only contact with frame gathering, so the receiver it uses can be
// swapped here without touching the core.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "link/packet.h"

namespace velmir::upgrade {

class FrameTaker {
 public:
  // frame holds one raw frame, both 0xC0 included; the taker may decode it in place.
  virtual void TakeFrame(std::span<std::uint8_t> frame) = 0;

 protected:
  ~FrameTaker() = default;
};

class ReceivePath {
 public:
  void Receive(std::span<const std::uint8_t> chunk, FrameTaker& taker);
  // Forgets the partial input. Called from a taker, it also drops the rest of the chunk
  // being handed out.
  void Clear() {
    rxLen_ = 0;
    ++clears_;
  }
  std::size_t Pending() const { return rxLen_; }

 private:
  std::array<std::uint8_t, link::kRxBufSize> rxBuf_{};
  std::array<std::uint8_t, link::kFrameBufSize> frameBuf_{};
  std::size_t rxLen_ = 0;
  std::uint32_t clears_ = 0;
};

}  // namespace velmir::upgrade
