// Feeds arbitrary chunk sequences through the programs' receive path, link::FrameReceiver,
// checks its decoding of every frame it hands over against DecodeFrame on that frame (with
// CheckReplyStatus and MatchDeviceName on the packet), and compares the frames with a plain
// byte-at-a-time model of the extraction over the whole stream. DecodeFrame is also run straight on
// the stream (HasCompleteFrame beside it) and compared call by call with the model.
//
// Input layout: byte 0 picks the buffer sizes, the largest chunk and the shortest frame,
// bytes 1 and 2 seed the chunk lengths, the rest is the byte stream. Keeping the chunking
// out of the stream lets the fuzzer mutate one without shifting the other.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "fuzz/fuzz_input.h"
#include "link/frame.h"
#include "link/frame_receiver.h"
#include "link/identify.h"
#include "link/packet.h"
#include "link/serial_port.h"

namespace {

using namespace velmir::link;

constexpr std::array<std::size_t, 4> kPacketSizes = {kPacketBufSize, 64, 12, 8};
constexpr std::array<std::size_t, 4> kChunkLimits = {kMaxChunk, 3, 17, 256};
constexpr std::array<std::size_t, 4> kShortestFrames = {0, 6, 8, 3};
constexpr std::size_t kSmallRx = 512;

struct Config {
  std::size_t packetSize;
  std::size_t chunkLimit;
  std::size_t rxCapacity;
  std::size_t shortestFrame;
};

// What a path delivered, folded so that two runs over the same stream can be compared.
struct Digest {
  std::uint64_t hash = 1469598103934665603ULL;
  std::size_t events = 0;
  void Add(std::span<const std::uint8_t> bytes, std::uint8_t tag) {
    Mix(tag);
    for (std::uint8_t b : bytes) Mix(b);
    ++events;
  }
  void Mix(std::uint8_t b) {
    hash ^= b;
    hash *= 1099511628211ULL;
  }
  bool operator==(const Digest&) const = default;
};

// Buffers are static: fixed like a channel's, and kept out of the per-input cost.
std::array<std::uint8_t, kRxBufSize> rxBuf;
std::array<std::uint8_t, kPacketBufSize> packetBuf;
std::array<std::uint8_t, kPacketBufSize> framePacket;
std::array<std::uint8_t, kRxBufSize> frameSource;
std::array<std::uint8_t, kRxBufSize> wizBuf;
std::array<std::uint8_t, kPacketBufSize> roundPacket;
std::array<std::uint8_t, kRxBufSize> refSource;
std::array<std::uint8_t, kRxBufSize> refFrame;
std::array<std::uint8_t, kPacketBufSize> refPacket;
std::array<std::uint8_t, kRxBufSize> sourceCopy;
std::array<std::uint8_t, MaxFrameSize(kPacketBufSize)> roundFrame;

// The codec scans runs with memchr and memcpy; this is the same receive logic one byte at a
// time, kept deliberately plain so the two can be compared on every input.
namespace reference {

void DropFront(std::uint8_t* source, std::size_t& sourceLen, std::size_t count) {
  if (count >= sourceLen) {
    sourceLen = 0;
    return;
  }
  std::memmove(source, source + count, sourceLen - count);
  sourceLen -= count;
}

std::uint8_t DecodeFrame(std::uint8_t* source, std::size_t& sourceLen,
                         std::span<std::uint8_t> packetOut, std::size_t& packetLen) {
  std::size_t i = 0;
  while (i < sourceLen && source[i] != kFrameEnd) ++i;
  if (i >= sourceLen) return kResultIncomplete;
  ++i;
  std::size_t count = 0;
  bool escapePending = false;
  bool onlyTrailer = true;
  bool overflow = false;
  for (; i < sourceLen; ++i) {
    const std::uint8_t x = source[i];
    if (x == kFrameEnd) {
      if (onlyTrailer) {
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
  while (position < n) {
    if (rx[position++] != kFrameEnd) continue;
    frameOut[0] = kFrameEnd;
    frameLen = 1;
    bool onlyTrailer = true;
    bool overflow = false;
    while (position < n) {
      const std::uint8_t b = rx[position++];
      if (b == kFrameEnd) {
        if (onlyTrailer) {
          frameLen = 1;
          overflow = false;
          continue;
        }
        if (overflow) break;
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

}  // namespace reference

// Runs DecodeFrame and the reference on copies of the same source and compares everything
// the caller can see.
void CompareDecode(std::span<const std::uint8_t> source, std::span<std::uint8_t> packet,
                   std::uint8_t result, std::span<const std::uint8_t> sourceAfter,
                   std::size_t packetLen) {
  std::memcpy(refSource.data(), source.data(), source.size());
  std::size_t refLen = source.size();
  std::size_t refPacketLen = 0xD00D;
  const std::uint8_t refResult = reference::DecodeFrame(
      refSource.data(), refLen, std::span(refPacket.data(), packet.size()), refPacketLen);
  FUZZ_CHECK(refResult == result);
  FUZZ_CHECK(refLen == sourceAfter.size());
  FUZZ_CHECK(std::memcmp(refSource.data(), sourceAfter.data(), refLen) == 0);
  if (result == kResultIncomplete) return;
  FUZZ_CHECK(refPacketLen == packetLen);
  FUZZ_CHECK(std::memcmp(refPacket.data(), packet.data(), packetLen) == 0);
}

std::uint16_t ReferenceCrc(std::span<const std::uint8_t> bytes) {
  std::uint16_t c = 0;
  for (std::uint8_t b : bytes)
    c = static_cast<std::uint16_t>((c >> 1) ^ b ^ ((c & 1) ? 0x4A12 : 0));
  return c;
}

// A decoded packet must survive encoding and decoding again, and be judged consistently.
// The one exception: a frame of 0xFF bytes closed by a dangling DB (FF .. FF DB C0) decodes
// to all 0xFF, and a frame of only 0xFF is taken as trailer noise by every receiver, so
// such a packet cannot travel at all.
void CheckDecodedPacket(std::span<const std::uint8_t> packet) {
  FUZZ_CHECK(packet.size() >= kHeaderSize);
  const std::size_t m = EncodeFrame(packet, roundFrame);
  FUZZ_CHECK(m >= packet.size() + 2 + kTrailerSize && m <= MaxFrameSize(packet.size()));
  const bool onlyTrailer =
      std::all_of(packet.begin(), packet.end(), [](std::uint8_t b) { return b == kTrailerByte; });
  std::size_t srcLen = m;
  std::size_t len = 0;
  const std::uint8_t res = DecodeFrame(roundFrame.data(), srcLen, roundPacket, len);
  if (onlyTrailer) {
    FUZZ_CHECK(res == kResultIncomplete && srcLen == m);
  } else {
    FUZZ_CHECK(res == kResultOk);
    FUZZ_CHECK(srcLen == kTrailerSize);
    FUZZ_CHECK(len == packet.size());
    FUZZ_CHECK(std::memcmp(roundPacket.data(), packet.data(), len) == 0);
  }

  const std::uint8_t status = CheckReplyStatus(packet);
  if (packet.size() < kHeaderSize + kCheckWordSize) {
    FUZZ_CHECK(status == kResultBadFrame);
  } else {
    const bool good =
        GetU16(packet, packet.size() - 2) == ReferenceCrc(packet.first(packet.size() - 2));
    if (!good) FUZZ_CHECK(status == kResultCheckMismatch);
    if (good && GetU16(packet, kOffDataLen) > 2) FUZZ_CHECK(status == kResultOk);
    if (good && GetU16(packet, kOffDataLen) <= 2) FUZZ_CHECK(status == packet[kOffData]);
  }

  std::string name = kGangDeviceName;
  const int match = MatchDeviceName(packet, name);
  const bool identify = packet[0] == 0xA3 && packet[1] == 0xA5 && packet[2] == 0x35 &&
                        packet.size() > kIdentifyNameLenOffset && packet[3] != 0;
  if (!identify) FUZZ_CHECK(match == kResultNotIdentify);
  if (identify) FUZZ_CHECK(match != kResultNotIdentify);
  if (match == kResultOk) {
    FUZZ_CHECK(name.size() <= kMaxDeviceName);
    FUZZ_CHECK(name.compare(0, std::strlen(kGangDeviceName), kGangDeviceName) == 0);
    for (char ch : name) FUZZ_CHECK(ch >= 0x20 && static_cast<unsigned char>(ch) < 0x80);
  } else {
    FUZZ_CHECK(name == kGangDeviceName);
  }
}

// One frame as the receive path handed it: the raw frame must be one the model finds, and
// the receive path's decoding must be DecodeFrame's (and the model's) on that frame.
void HandleFrame(const ReceivedFrame& received, const Config& cfg, Digest& digest) {
  const std::span<const std::uint8_t> frame = received.raw;
  const std::size_t frameLen = frame.size();
  FUZZ_CHECK(frame.data() >= rxBuf.data() &&
             frame.data() + frameLen <= rxBuf.data() + cfg.rxCapacity);
  FUZZ_CHECK(frameLen >= 3);
  FUZZ_CHECK(frame.front() == kFrameEnd && frame.back() == kFrameEnd);
  bool onlyTrailer = true;
  for (std::size_t k = 1; k + 1 < frameLen; ++k) {
    FUZZ_CHECK(frame[k] != kFrameEnd);
    if (frame[k] != kTrailerByte) onlyTrailer = false;
  }
  FUZZ_CHECK(!onlyTrailer);
  FUZZ_CHECK(HasCompleteFrame(frame));
  digest.Add(frame, 0);

  std::span<std::uint8_t> packet(framePacket.data(), cfg.packetSize);
  std::size_t srcLen = frameLen;
  std::size_t packetLen = 0xDEAD;
  std::memcpy(sourceCopy.data(), frame.data(), frameLen);
  std::memcpy(frameSource.data(), frame.data(), frameLen);
  const std::uint8_t res = DecodeFrame(frameSource.data(), srcLen, packet, packetLen);
  CompareDecode(std::span(sourceCopy.data(), frameLen), packet, res,
                std::span(frameSource.data(), srcLen), packetLen);
  FUZZ_CHECK(res == kResultOk || res == kResultBadFrame);
  FUZZ_CHECK(packetLen <= cfg.packetSize);
  FUZZ_CHECK(srcLen < frameLen);
  FUZZ_CHECK(received.result == res);
  FUZZ_CHECK(received.packet.size() == packetLen);
  FUZZ_CHECK(received.packet.data() == packetBuf.data());
  FUZZ_CHECK(std::memcmp(received.packet.data(), packet.data(), packetLen) == 0);
  if (res == kResultOk) {
    FUZZ_CHECK(srcLen == 0);
    CheckDecodedPacket(packet.first(packetLen));
  }
}

// The product's receive path (link::FrameReceiver) over the chunks: every frame it hands
// over is checked, with its decoding, and recorded into `frames`. ReceivePath returns false when
// held input had to be dropped.
class CheckingSink : public FrameSink {
 public:
  CheckingSink(const Config& cfg, Digest& frames) : cfg_(cfg), frames_(frames) {}
  void TakeFrame(const ReceivedFrame& frame) override {
    FUZZ_CHECK(frame.raw.size() >= cfg_.shortestFrame);
    HandleFrame(frame, cfg_, frames_);
  }
  void InputDropped(std::size_t bytes) override {
    FUZZ_CHECK(bytes > 0 && bytes <= cfg_.rxCapacity);
    dropped = true;
  }
  bool dropped = false;

 private:
  const Config& cfg_;
  Digest& frames_;
};

bool ReceivePath(std::span<const std::uint8_t> stream, std::span<const std::size_t> chunks,
                 const Config& cfg, Digest& frames) {
  CheckingSink sink(cfg, frames);
  FrameReceiver receiver({std::span(rxBuf.data(), cfg.rxCapacity),
                          std::span(packetBuf.data(), cfg.packetSize), cfg.shortestFrame});
  std::size_t at = 0;
  for (std::size_t chunk : chunks) {
    receiver.Feed(stream.subspan(at, chunk), sink);
    at += chunk;
    const std::span<const std::uint8_t> pending = receiver.Pending();
    FUZZ_CHECK(pending.data() == rxBuf.data() && pending.size() <= cfg.rxCapacity);
    // What stays is the tail of what arrived (noise before a frame may have gone).
    FUZZ_CHECK(pending.size() <= at);
    FUZZ_CHECK(std::memcmp(pending.data(), stream.data() + at - pending.size(), pending.size()) ==
               0);
  }
  return !sink.dropped;
}

// The frames the byte-at-a-time model finds in the whole stream at once.
void ReferenceFrames(std::span<const std::uint8_t> stream, const Config& cfg, Digest& frames) {
  std::size_t position = 0;
  std::size_t frameLen = 0;
  while (reference::ExtractFrame(stream, position, std::span(refFrame.data(), cfg.rxCapacity),
                                 frameLen)) {
    if (frameLen >= cfg.shortestFrame) frames.Add(std::span(refFrame.data(), frameLen), 0);
  }
}

// DecodeFrame's own contract on a stream: called on the accumulated source until it asks
// for more, compared call by call with the model.
bool DecodeFramePath(std::span<const std::uint8_t> stream, std::span<const std::size_t> chunks,
                     const Config& cfg, Digest& digest) {
  std::size_t len = 0;
  bool dropped = false;
  std::size_t at = 0;
  std::span<std::uint8_t> packet(packetBuf.data(), cfg.packetSize);
  for (std::size_t chunk : chunks) {
    if (len + chunk > cfg.rxCapacity) {
      len = 0;
      dropped = true;
    }
    std::memcpy(wizBuf.data() + len, stream.data() + at, chunk);
    len += chunk;
    at += chunk;
    for (;;) {
      const bool complete = HasCompleteFrame(std::span(wizBuf.data(), len));
      const std::size_t before = len;
      std::size_t packetLen = 0xBEEF;
      std::memcpy(sourceCopy.data(), wizBuf.data(), len);
      const std::uint8_t res = DecodeFrame(wizBuf.data(), len, packet, packetLen);
      CompareDecode(std::span(sourceCopy.data(), before), packet, res,
                    std::span(wizBuf.data(), len), packetLen);
      FUZZ_CHECK(len <= before);
      if (res == kResultIncomplete) {
        FUZZ_CHECK(len == before && packetLen == 0xBEEF);
        break;
      }
      FUZZ_CHECK(complete || res == kResultBadFrame);  // a bad escape needs no closing 0xC0
      FUZZ_CHECK(res == kResultOk || res == kResultBadFrame);
      FUZZ_CHECK(len < before);
      FUZZ_CHECK(packetLen <= cfg.packetSize);
      digest.Add(packet.first(res == kResultOk ? packetLen : 0), res);
      if (res == kResultOk) CheckDecodedPacket(packet.first(packetLen));
    }
  }
  return !dropped;
}

std::size_t SplitChunks(std::size_t total, std::uint16_t seed, std::size_t limit,
                        std::span<std::size_t> out) {
  std::uint32_t state = 0x9E3779B9U ^ seed;
  std::size_t n = 0;
  while (total > 0 && n < out.size()) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    std::size_t len = 1 + state % limit;
    if (len > total || n + 1 == out.size()) len = total;
    out[n++] = len;
    total -= len;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t mode = data[0];
  const Config cfg{kPacketSizes[mode & 3], kChunkLimits[(mode >> 2) & 3],
                   (mode & 0x10) ? kSmallRx : kRxBufSize, kShortestFrames[(mode >> 6) & 3]};
  const std::uint16_t seed = static_cast<std::uint16_t>(data[1] | (data[2] << 8));
  const std::span<const std::uint8_t> stream(data + 3, size - 3);

  static std::array<std::size_t, 1 << 16> chunks;
  const std::size_t n = SplitChunks(stream.size(), seed, cfg.chunkLimit, chunks);
  const std::span<const std::size_t> chunked(chunks.data(), n);

  // Where the receiver dropped nothing, it found exactly the model's frames, however the
  // stream was cut.
  Digest received;
  if (ReceivePath(stream, chunked, cfg, received)) {
    Digest expected;
    ReferenceFrames(stream, cfg, expected);
    FUZZ_CHECK(received == expected);
  }

  // DecodeFrame on a stream is compared with the model call by call, and the model rescans
  // the whole source on every call: with 1..3-byte chunks that alone would make a 20 KB
  // input take seconds, so such streams go to it in chunks of up to kMaxChunk.
  const bool fine = cfg.chunkLimit < 16;
  static std::array<std::size_t, 1 << 16> coarseChunks;
  const std::span<const std::size_t> coarse(
      coarseChunks.data(), fine ? SplitChunks(stream.size(), seed, kMaxChunk, coarseChunks) : 0);
  Digest decoded;
  const bool decodedWhole = DecodeFramePath(stream, fine ? coarse : chunked, cfg, decoded);
  if (!fine && decodedWhole && stream.size() <= cfg.rxCapacity && !stream.empty()) {
    const std::size_t one[] = {stream.size()};
    Digest decodedOnce;
    DecodeFramePath(stream, one, cfg, decodedOnce);
    FUZZ_CHECK(decodedOnce == decoded);
  }
  return 0;
}
