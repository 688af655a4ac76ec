#include "link/frame.h"

#include <cstring>

#include "link/packet.h"

namespace velmir::link {

std::size_t EncodeFrame(std::span<const std::uint8_t> packet, std::span<std::uint8_t> frameOut) {
  if (packet.empty() || frameOut.size() < MaxFrameSize(packet.size())) return 0;
  std::size_t p = 0;
  frameOut[p++] = kFrameEnd;
  for (std::uint8_t b : packet) {
    if (b == kFrameEnd) {
      frameOut[p++] = kFrameEsc;
      frameOut[p++] = kFrameEscEnd;
    } else if (b == kFrameEsc) {
      frameOut[p++] = kFrameEsc;
      frameOut[p++] = kFrameEscEsc;
    } else {
      frameOut[p++] = b;
    }
  }
  frameOut[p++] = kFrameEnd;
  std::memset(frameOut.data() + p, kTrailerByte, kTrailerSize);
  return p + kTrailerSize;
}

namespace {

void DropFront(std::uint8_t* source, std::size_t& sourceLen, std::size_t count) {
  if (count >= sourceLen) {
    sourceLen = 0;
    return;
  }
  std::memmove(source, source + count, sourceLen - count);
  sourceLen -= count;
}

}  // namespace

std::uint8_t DecodeFrame(std::uint8_t* source, std::size_t& sourceLen,
                         std::span<std::uint8_t> packetOut, std::size_t& packetLen) {
  std::size_t i = 0;
  while (i < sourceLen && source[i] != kFrameEnd) ++i;
  if (i >= sourceLen) return kResultIncomplete;
  ++i;  // past the opening 0xC0

  std::size_t count = 0;
  bool escapePending = false;
  bool onlyTrailer = true;  // nothing but 0xFF since the opening 0xC0
  bool overflow = false;
  for (; i < sourceLen; ++i) {
    const std::uint8_t x = source[i];
    if (x == kFrameEnd) {
      if (onlyTrailer) {  // out of step: this 0xC0 opens the frame
        count = 0;
        overflow = false;
        continue;
      }
      DropFront(source, sourceLen, i + 1);
      if (overflow) {
        packetLen = 0;
        return kResultBadFrame;
      }
      packetLen = count;
      return count < kHeaderSize ? kResultBadFrame : kResultOk;
    }
    if (x != kTrailerByte) onlyTrailer = false;
    std::uint8_t out = x;
    if (escapePending) {
      escapePending = false;
      if (x == kFrameEscEnd) {
        out = kFrameEnd;
      } else if (x == kFrameEscEsc) {
        out = kFrameEsc;
      } else {
        packetLen = 0;
        DropFront(source, sourceLen, i + 1);
        return kResultBadFrame;
      }
    } else if (x == kFrameEsc) {
      escapePending = true;
      continue;
    }
    if (count < packetOut.size()) {
      packetOut[count++] = out;
    } else {
      overflow = true;
    }
  }
  return kResultIncomplete;
}

bool ExtractFrame(std::span<const std::uint8_t> rx, std::size_t& position,
                  std::span<std::uint8_t> frameOut, std::size_t& frameLen) {
  frameLen = 0;
  const std::size_t n = rx.size();
  if (frameOut.size() < 2) {
    position = n;
    return false;
  }
  while (position < n) {
    if (rx[position++] != kFrameEnd) continue;
    frameOut[0] = kFrameEnd;
    frameLen = 1;
    bool onlyTrailer = true;
    bool overflow = false;
    while (position < n) {
      const std::uint8_t b = rx[position++];
      if (b == kFrameEnd) {
        if (onlyTrailer) {  // out of step: this 0xC0 opens the frame
          frameLen = 1;
          overflow = false;
          continue;
        }
        if (overflow) break;  // a frame larger than frameOut is dropped whole
        frameOut[frameLen++] = kFrameEnd;
        return true;
      }
      if (b != kTrailerByte) onlyTrailer = false;
      if (frameLen + 1 < frameOut.size()) {
        frameOut[frameLen++] = b;
      } else {
        overflow = true;
      }
    }
    frameLen = 0;
    if (!overflow) return false;
  }
  frameLen = 0;
  return false;
}

bool HasCompleteFrame(std::span<const std::uint8_t> buffer) {
  bool opened = false;
  for (std::uint8_t b : buffer) {
    if (b != kFrameEnd) continue;
    if (opened) return true;
    opened = true;
  }
  return false;
}

}  // namespace velmir::link
