#include "upgrade/receive_path.h"

#include <cstring>

#include "link/frame.h"

namespace velmir::upgrade {

void ReceivePath::Receive(std::span<const std::uint8_t> chunk, FrameTaker& taker) {
  if (chunk.size() > rxBuf_.size()) chunk = chunk.last(rxBuf_.size());
  if (rxLen_ + chunk.size() > rxBuf_.size()) rxLen_ = 0;
  std::memcpy(rxBuf_.data() + rxLen_, chunk.data(), chunk.size());
  const std::size_t count = rxLen_ + chunk.size();

  const std::uint32_t clears = clears_;
  std::size_t position = 0;
  std::size_t kept = 0;
  for (;;) {
    kept = position;
    std::size_t frameLen = 0;
    if (!link::ExtractFrame(std::span<const std::uint8_t>(rxBuf_.data(), count), position,
                            frameBuf_, frameLen)) {
      break;
    }
    taker.TakeFrame(std::span(frameBuf_).first(frameLen));
    if (clears_ != clears) return;  // rxLen_ is already 0
  }

  const std::size_t rest = count - kept;
  if (rest > 0 && kept > 0) std::memmove(rxBuf_.data(), rxBuf_.data() + kept, rest);
  rxLen_ = rest;
}

}  // namespace velmir::upgrade
