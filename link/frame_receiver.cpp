#include "link/frame_receiver.h"

#include <algorithm>
#include <cstring>

#include "link/frame.h"

namespace velmir::link {

namespace {

// Drops the bytes before the first 0xC0 of rx[0, count): no frame can start in them.
// Returns the new count.
std::size_t DropLeadingNoise(std::span<std::uint8_t> rx, std::size_t count) {
  const void* opener = std::memchr(rx.data(), kFrameEnd, count);
  const std::size_t noise =
      opener ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(opener) - rx.data())
             : count;
  if (noise > 0) std::memmove(rx.data(), rx.data() + noise, count - noise);
  return count - noise;
}

}  // namespace

std::size_t ReceiveFrames(const FrameBuffers& buffers, std::size_t rxCount,
                          std::span<const std::uint8_t> chunk, FrameSink& sink) {
  const std::span<std::uint8_t> rx = buffers.rx;
  std::size_t count = std::min(rxCount, rx.size());
  bool firstPiece = true;
  while (!chunk.empty() && !rx.empty()) {
    if (chunk.size() > rx.size() - count && count > 0) {
      count = DropLeadingNoise(rx, count);
      // What was held before this chunk gives way to it when it still does not fit; a
      // piece of this chunk only when the buffer is full of one unfinished frame.
      const std::size_t room = rx.size() - count;
      if (count > 0 && (room == 0 || (firstPiece && chunk.size() > room))) {
        sink.InputDropped(count);
        count = 0;
      }
    }
    const std::size_t piece = std::min(chunk.size(), rx.size() - count);
    std::memcpy(rx.data() + count, chunk.data(), piece);
    count += piece;
    chunk = chunk.subspan(piece);
    firstPiece = false;

    // Every complete frame in turn, decoded where it lies; the search for the next one
    // starts behind the last.
    std::size_t position = 0;
    std::size_t kept = 0;
    for (;;) {
      kept = position;
      const std::span<const std::uint8_t> raw = FindFrame(rx.first(count), position);
      if (raw.empty()) break;
      if (raw.size() < buffers.shortestFrame) continue;
      std::size_t packetLen = 0;
      const std::uint8_t result = DecodeRawFrame(raw, buffers.packet, packetLen);
      sink.TakeFrame({result, buffers.packet.first(packetLen), raw});
    }
    if (kept > 0) {
      std::memmove(rx.data(), rx.data() + kept, count - kept);
      count -= kept;
    }
  }
  return count;
}

}  // namespace velmir::link
