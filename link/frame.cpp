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

// The one place that finds frames in a byte stream, for DecodeFrame and FindFrame alike.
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

// The packet between a frame's 0xC0s, unescaped into packetOut. A bad escape stops the scan
// (badEscape points at its 0xDB); a packet larger than packetOut is cut there (overflow).
// Runs a run at a time (memchr for the escapes, memcpy between them).
struct Unescaped {
  const std::uint8_t* badEscape = nullptr;
  std::size_t count = 0;
  bool overflow = false;
};

Unescaped Unescape(const std::uint8_t* p, const std::uint8_t* close,
                   std::span<std::uint8_t> packetOut) {
  Unescaped out;
  while (p < close) {
    const std::uint8_t* esc = FindByte(p, close, kFrameEsc);
    const std::size_t run = static_cast<std::size_t>(esc - p);
    const std::size_t room = packetOut.size() - out.count;
    const std::size_t take = run < room ? run : room;
    if (take < run) out.overflow = true;
    if (take > 0) std::memcpy(packetOut.data() + out.count, p, take);
    out.count += take;
    if (esc == close) break;
    if (esc + 1 == close) break;  // a dangling escape: the closing 0xC0 still ends the frame
    std::uint8_t decoded = 0;
    if (esc[1] == kFrameEscEnd) {
      decoded = kFrameEnd;
    } else if (esc[1] == kFrameEscEsc) {
      decoded = kFrameEsc;
    } else {
      out.badEscape = esc;
      return out;
    }
    if (out.count < packetOut.size()) {
      packetOut[out.count++] = decoded;
    } else {
      out.overflow = true;
    }
    p = esc + 2;
  }
  return out;
}

// A closed frame's verdict from its unescaped packet.
std::uint8_t Judge(const Unescaped& packet, std::size_t& packetLen) {
  if (packet.badEscape != nullptr || packet.overflow) {
    packetLen = 0;
    return kResultBadFrame;
  }
  packetLen = packet.count;
  return packet.count < kHeaderSize ? kResultBadFrame : kResultOk;
}

}  // namespace

std::uint8_t DecodeFrame(std::uint8_t* source, std::size_t& sourceLen,
                         std::span<std::uint8_t> packetOut, std::size_t& packetLen) {
  // A 4 KB reply that arrives in pieces is rescanned from its start on every piece.
  const std::uint8_t* const end = source + sourceLen;
  const FrameSpan located = LocateFrame(source, end);
  if (located.open == end) return kResultIncomplete;
  // An unfinished frame is scanned too: a bad escape in it needs no closing 0xC0.
  const Unescaped packet = Unescape(located.open + 1, located.close, packetOut);
  if (packet.badEscape != nullptr) {
    DropFront(source, sourceLen, static_cast<std::size_t>(packet.badEscape + 2 - source));
    return Judge(packet, packetLen);
  }
  if (located.close == end) return kResultIncomplete;
  DropFront(source, sourceLen, static_cast<std::size_t>(located.close + 1 - source));
  return Judge(packet, packetLen);
}

std::span<const std::uint8_t> FindFrame(std::span<const std::uint8_t> rx, std::size_t& position) {
  const std::uint8_t* const begin = rx.data();
  const std::uint8_t* const end = begin + rx.size();
  const FrameSpan located = LocateFrame(begin + (position < rx.size() ? position : rx.size()), end);
  if (located.close == end) {
    position = rx.size();
    return {};
  }
  position = static_cast<std::size_t>(located.close + 1 - begin);
  return {located.open, located.close + 1};
}

std::uint8_t DecodeRawFrame(std::span<const std::uint8_t> frame, std::span<std::uint8_t> packetOut,
                            std::size_t& packetLen) {
  const std::uint8_t* const close = frame.data() + (frame.empty() ? 0 : frame.size() - 1);
  return Judge(Unescape(frame.data() + (frame.empty() ? 0 : 1), close, packetOut), packetLen);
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
