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

const std::uint8_t* FindByte(const std::uint8_t* from, const std::uint8_t* end, std::uint8_t b) {
  if (from >= end) return end;
  const void* hit = std::memchr(from, b, static_cast<std::size_t>(end - from));
  return hit ? static_cast<const std::uint8_t*>(hit) : end;
}

// True when [from, to) holds nothing but trailer bytes (also when it is empty).
bool OnlyTrailer(const std::uint8_t* from, const std::uint8_t* to) {
  for (; from < to; ++from) {
    if (*from != kTrailerByte) return false;
  }
  return true;
}

// The first frame of [from, end): its opening and closing 0xC0. close is end when no frame
// has closed yet (open is then end too when no 0xC0 was seen).
struct FrameSpan {
  const std::uint8_t* open;
  const std::uint8_t* close;
};

// The one place that finds frames in a byte stream, for DecodeFrame and ExtractFrame alike.
// Out of step: an empty frame or one of only trailer bytes is no frame, and its closing
// 0xC0 opens the next one.
FrameSpan LocateFrame(const std::uint8_t* from, const std::uint8_t* end) {
  const std::uint8_t* open = FindByte(from, end, kFrameEnd);
  if (open == end) return {end, end};
  for (;;) {
    const std::uint8_t* close = FindByte(open + 1, end, kFrameEnd);
    if (close == end || !OnlyTrailer(open + 1, close)) return {open, close};
    open = close;
  }
}

}  // namespace

std::uint8_t DecodeFrame(std::uint8_t* source, std::size_t& sourceLen,
                         std::span<std::uint8_t> packetOut, std::size_t& packetLen) {
  // Frames are scanned a run at a time (memchr for the delimiters, memcpy between escapes):
  // a 4 KB reply that arrives in pieces is rescanned from its start on every piece.
  const std::uint8_t* const end = source + sourceLen;
  const FrameSpan located = LocateFrame(source, end);
  if (located.open == end) return kResultIncomplete;
  // An unfinished frame is scanned too: a bad escape in it needs no closing 0xC0.
  const std::uint8_t* const open = located.open;
  const std::uint8_t* const close = located.close;

  std::size_t count = 0;
  bool overflow = false;
  const std::uint8_t* p = open + 1;
  while (p < close) {
    const std::uint8_t* esc = FindByte(p, close, kFrameEsc);
    const std::size_t run = static_cast<std::size_t>(esc - p);
    const std::size_t room = packetOut.size() - count;
    const std::size_t take = run < room ? run : room;
    if (take < run) overflow = true;
    if (take > 0) std::memcpy(packetOut.data() + count, p, take);
    count += take;
    if (esc == close) break;
    if (esc + 1 == close) break;  // a dangling escape: the closing 0xC0 still ends the frame
    std::uint8_t out = 0;
    if (esc[1] == kFrameEscEnd) {
      out = kFrameEnd;
    } else if (esc[1] == kFrameEscEsc) {
      out = kFrameEsc;
    } else {
      packetLen = 0;
      DropFront(source, sourceLen, static_cast<std::size_t>(esc + 2 - source));
      return kResultBadFrame;
    }
    if (count < packetOut.size()) {
      packetOut[count++] = out;
    } else {
      overflow = true;
    }
    p = esc + 2;
  }
  if (close == end) return kResultIncomplete;

  DropFront(source, sourceLen, static_cast<std::size_t>(close + 1 - source));
  if (overflow) {
    packetLen = 0;
    return kResultBadFrame;
  }
  packetLen = count;
  return count < kHeaderSize ? kResultBadFrame : kResultOk;
}

bool ExtractFrame(std::span<const std::uint8_t> rx, std::size_t& position,
                  std::span<std::uint8_t> frameOut, std::size_t& frameLen) {
  frameLen = 0;
  const std::uint8_t* const begin = rx.data();
  const std::uint8_t* const end = begin + rx.size();
  const std::uint8_t* at = begin + (position < rx.size() ? position : rx.size());
  for (;;) {
    const FrameSpan located = LocateFrame(at, end);
    if (located.close == end) break;
    at = located.close + 1;
    const std::size_t len = static_cast<std::size_t>(at - located.open);
    if (len > frameOut.size()) continue;  // a frame larger than frameOut is dropped whole
    std::memcpy(frameOut.data(), located.open, len);
    frameLen = len;
    position = static_cast<std::size_t>(at - begin);
    return true;
  }
  position = rx.size();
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
