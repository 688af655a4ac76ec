// Line errors marked in the received stream.
//
// The link settings (terminal.h) ask the terminal driver to mark where a line error struck:
// a byte received with a framing or parity error X arrives as FF 00 X, a break as FF 00 00,
// and a received FF byte arrives doubled as FF FF. Reading the marks costs no system call,
// and a mark stands exactly where the error was, so the owner hears of the error before the
// bytes that followed it. LineMarks undoes the marking one read at a time; a mark cut by the
// end of a read is finished by the next one.
//
// Contract:
//  - Feed() calls onData(span) for the received bytes and onError() at each mark, in stream
//    order. The byte in error is kept and starts the data after its mark. One read gives at
//    most one onData() between two marks; a read without FF is passed on without a copy.
//  - The span is valid only during the call. Either callback returns false to stop: the rest
//    of the read is dropped (the owner closed the port) and Feed() returns false.
//  - A read is at most kMaxChunk bytes. Reset() forgets a half mark (a fresh open).
//  - FF followed by anything but FF or 00 cannot come from the driver; both bytes are kept.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "link/serial_port.h"

namespace velmir::link::posix {

class LineMarks {
 public:
  void Reset() { state_ = State::kPlain; }

  template <class OnData, class OnError>
  bool Feed(std::span<const std::uint8_t> in, OnData&& onData, OnError&& onError);

 private:
  enum class State : std::uint8_t { kPlain, kAfterFF, kAfterFF00 };

  State state_ = State::kPlain;
  std::array<std::uint8_t, kMaxChunk + 1> out_{};
};

template <class OnData, class OnError>
bool LineMarks::Feed(std::span<const std::uint8_t> in, OnData&& onData, OnError&& onError) {
  const std::size_t n = in.size();
  if (n == 0) return true;
  if (state_ == State::kPlain && std::memchr(in.data(), 0xFF, n) == nullptr) return onData(in);

  std::size_t len = 0;
  auto flush = [&] {
    if (len == 0) return true;
    const std::size_t had = len;
    len = 0;
    return static_cast<bool>(onData(std::span<const std::uint8_t>(out_.data(), had)));
  };
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t b = in[i];
    switch (state_) {
      case State::kPlain: {
        const void* ff = std::memchr(in.data() + i, 0xFF, n - i);
        const std::size_t end =
            ff ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - in.data()) : n;
        std::memcpy(out_.data() + len, in.data() + i, end - i);
        len += end - i;
        i = end;
        if (ff) {
          state_ = State::kAfterFF;
          ++i;
        }
        break;
      }
      case State::kAfterFF:
        ++i;
        if (b == 0xFF) {
          out_[len++] = 0xFF;
          state_ = State::kPlain;
        } else if (b == 0x00) {
          state_ = State::kAfterFF00;
        } else {
          out_[len++] = 0xFF;  // room: at most one byte more than this read held
          out_[len++] = b;
          state_ = State::kPlain;
        }
        break;
      case State::kAfterFF00:
        // b is the byte in error (0 for a break): the error goes first, b opens what follows.
        ++i;
        state_ = State::kPlain;
        if (!flush() || !onError()) return false;
        out_[len++] = b;
        break;
    }
  }
  return flush();
}

}  // namespace velmir::link::posix
