/*
 * Feeds chunks to the frame receiver and passes decoded frames to the taker lent for that one
 * call, until a clear from inside the call stops the rest.
 */
#include "upgrade/receive_path.h"

namespace velmir::upgrade {

void ReceivePath::Receive(std::span<const std::uint8_t> chunk, link::FrameTaker& taker) {
  taker_ = &taker;
  cleared_ = false;
  receiver_.Feed(chunk, *this);
  taker_ = nullptr;
  if (cleared_) receiver_.Clear();
}

void ReceivePath::Clear() {
  if (taker_ != nullptr) cleared_ = true;  // the receiver's count is settled once Feed returns
  receiver_.Clear();
}

void ReceivePath::TakeFrame(const link::ReceivedFrame& frame) {
  if (taker_ != nullptr && !cleared_) taker_->TakeFrame(1, frame);
}

}  // namespace velmir::upgrade
