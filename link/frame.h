// Frames: 0xC0, the escaped packet, 0xC0, then a five-byte 0xFF trailer.
//
// Inside a frame the packet byte 0xC0 travels as DB DC and 0xDB as DB DD. A receiver
// treats the trailer and anything else between frames as noise.
//
// Resynchronisation: a "frame" that is empty (two adjacent 0xC0) or holds nothing but
// trailer bytes (0xFF) means the receiver was out of step, for instance after a half frame
// was thrown away. Its closing 0xC0 is then taken as the opening 0xC0 of the next frame, so
// the real frame that follows is not lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmir::link {

inline constexpr std::uint8_t kFrameEnd = 0xC0;
inline constexpr std::uint8_t kFrameEsc = 0xDB;
inline constexpr std::uint8_t kFrameEscEnd = 0xDC;
inline constexpr std::uint8_t kFrameEscEsc = 0xDD;
inline constexpr std::uint8_t kTrailerByte = 0xFF;
inline constexpr std::size_t kTrailerSize = 5;

// Largest frame that a packet of n bytes can encode to.
constexpr std::size_t MaxFrameSize(std::size_t packetLen) {
  return 2 * packetLen + 2 + kTrailerSize;
}

// Encodes packet into frameOut and returns the frame length, or 0 when packet is empty or
// frameOut could be too small for it (frameOut must hold MaxFrameSize(packet.size())).
std::size_t EncodeFrame(std::span<const std::uint8_t> packet, std::span<std::uint8_t> frameOut);

// Decodes the first frame of source[0, sourceLen) into packetOut.
//  kResultOk          packetLen = packet length; the frame and everything before it are
//                     removed from source (the rest moves to the front, sourceLen shrinks).
//  kResultIncomplete  the closing 0xC0 has not arrived; source and packetLen are unchanged.
//  kResultBadFrame    a bad escape (dropped up to and including the offending byte), fewer
//                     than 8 decoded bytes, or more than packetOut holds (the frame is
//                     consumed; nothing is written past packetOut). packetLen is 0 for a bad
//                     escape or an oversized frame, the short length otherwise.
std::uint8_t DecodeFrame(std::uint8_t* source, std::size_t& sourceLen,
                         std::span<std::uint8_t> packetOut, std::size_t& packetLen);

// The next raw frame (both 0xC0 included) in rx from position on, as a view into rx; empty
// when no complete frame remains (position then stands at rx.size()), otherwise position
// stands just past its closing 0xC0. rx is not changed: the caller keeps the unconsumed rest.
std::span<const std::uint8_t> FindFrame(std::span<const std::uint8_t> rx, std::size_t& position);

// Decodes one raw frame as FindFrame finds it into packetOut, with DecodeFrame's results:
// kResultOk with packetLen set, or kResultBadFrame (packetLen 0 for a bad escape or a packet
// larger than packetOut, the short length for fewer than 8 bytes).
std::uint8_t DecodeRawFrame(std::span<const std::uint8_t> frame, std::span<std::uint8_t> packetOut,
                            std::size_t& packetLen);

// True when buffer holds a 0xC0 followed, later, by another 0xC0.
bool HasCompleteFrame(std::span<const std::uint8_t> buffer);

}  // namespace velmir::link
