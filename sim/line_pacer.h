// Line timing of a paced unit: 1,000,000 baud with 8 data bits and 2 stop bits is 11 bits,
// so 11 microseconds, per byte (90,909 bytes/s), in either direction.
//
// The pacer models a wire that only carries bytes while some are waiting: credit builds up
// from the moment bytes start waiting and is spent as they are handed on, in chunks of at
// most one USB bridge transfer. When nothing waits the line is idle and keeps no credit, so a
// burst after a pause still takes its full time on the wire.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/unit.h"

namespace velmir::sim {

inline constexpr SimTime kByteTime{11};
inline constexpr std::uint32_t kPacedBytesPerSecond = 90909;
inline constexpr std::size_t kBridgeChunk = 2048;

class LinePacer {
 public:
  // Bytes are waiting from now on (does nothing while they already are).
  void Start(SimTime now) {
    if (running_) return;
    running_ = true;
    start_ = now;
    taken_ = 0;
  }
  // Nothing is waiting any more: the line goes idle.
  void Stop() { running_ = false; }
  bool Running() const { return running_; }

  // How many bytes the line has carried by now and may be handed on, at most one chunk.
  std::size_t Allowance(SimTime now) const {
    if (!running_ || now < start_) return 0;
    const auto carried = static_cast<std::uint64_t>((now - start_) / kByteTime);
    const std::uint64_t left = carried > taken_ ? carried - taken_ : 0;
    return left < kBridgeChunk ? static_cast<std::size_t>(left) : kBridgeChunk;
  }
  void Take(std::size_t n) { taken_ += n; }

  // When the next byte will have crossed the line.
  SimTime NextByteAt() const { return start_ + static_cast<std::int64_t>(taken_ + 1) * kByteTime; }

 private:
  bool running_ = false;
  SimTime start_{0};
  std::uint64_t taken_ = 0;
};

}  // namespace velmir::sim
