/*
 * Checks the layer that carries packets over a byte stream: 0xC0 and 0xDB are escaped, and the
 * result goes between two 0xC0 bytes, followed by five 0xFF. The tests follow a packet out through
 * EncodeFrame and SendPacket, and back through DecodeFrame, or FindFrame and DecodeRawFrame, to
 * CheckReplyStatus and MatchDeviceName. Decoding has to survive noise, cuts and half frames, so
 * several streams are replayed with a cut at every position. The helpers at the top build packets
 * and frames that serve as input and as expected output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "link/frame.h"
#include "link/identify.h"
#include "link/packet.h"
#include "link/send.h"
#include "tests/support/memory_port.h"
#include "tests/support/packet_collector.h"

namespace velmir::link {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// "C0 01 DB" -> {0xC0, 0x01, 0xDB}
Bytes Hex(const std::string& text) {
  // Two characters are taken at a time and spaces are skipped only between pairs, so the digits of
  // a pair must stand together. std::stoul throws on text that is not hex, which fails the test.
  Bytes out;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == ' ') {
      ++at;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(at, 2), nullptr, 16)));
    at += 2;
  }
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Repeat(std::uint8_t b, std::size_t n) {
  return Bytes(n, b);
}

Bytes Encode(const Bytes& packet) {
  // Sized for the worst case, because EncodeFrame refuses a smaller buffer, then cut to the length
  // it returns. A refused packet returns 0 and so gives an empty vector.
  Bytes frame(MaxFrameSize(packet.size()));
  frame.resize(EncodeFrame(packet, frame));
  return frame;
}

// A request or reply with a good check word.
Bytes MakePacket(std::uint8_t command, std::uint16_t param, const Bytes& data) {
  Bytes p(kHeaderSize + data.size() + kCheckWordSize);
  p[kOffCommand] = command;
  PutU16(p, kOffParam, param);
  p[kOffAttr] = 1;
  p[kOffAttr + 1] = 2;
  p[kOffAttr + 2] = 3;
  PutU16(p, kOffDataLen, static_cast<std::uint16_t>(data.size()));
  std::copy(data.begin(), data.end(), p.begin() + kOffData);
  // The check word comes last because it covers the header and the data before it. A packet
  // changed after this point no longer matches its word, which the CheckReplyStatus cases use.
  PutU16(p, p.size() - 2, PacketCrc16(std::span(p).first(p.size() - 2)));
  return p;
}

// Every byte value, then more of the awkward ones.
Bytes EveryByte(std::size_t n) {
  Bytes data(n);
  // 167 is odd, so 256 successive values of k give 256 different bytes; n must be at least 256 to
  // have them all. Adding k >> 8 shifts the next block by one: byte 0 is 0 and byte 256 is 1.
  for (std::size_t k = 0; k < n; ++k) data[k] = static_cast<std::uint8_t>(k * 167 + (k >> 8));
  return data;
}

const Bytes kEight = Hex("11 22 33 44 55 66 77 88");

// ---------------------------------------------------------------------------------------
// Check words

struct CheckCase {
  const char* text;
  std::uint16_t crc;
  std::uint16_t sum;
};

TEST(PacketChecks, KnownValues) {
  // For "abc" the bytes add up to 294, and 0x10000 - 294 is 0xFEDA. The CRC register goes through
  // 0x0061 and 0x4A40 to 0x2543. Both checks give 0 for empty input.
  const CheckCase cases[] = {
      {"abc", 0x2543, 0xFEDA},
      {"123456789", 0x1D8F, static_cast<std::uint16_t>(0x10000 - 477)},
      {"", 0, 0},
      {"\x01", 0x0001, 0xFFFF},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PacketCrc16(Text(c.text)), c.crc);
    EXPECT_EQ(PacketSum16(Text(c.text)), c.sum);
  }
}

TEST(PacketChecks, SumCancelsTheBytes) {
  // std::mt19937 gives the same sequence for the same seed on every platform, so a failing round
  // can be repeated.
  std::mt19937 rng(2);
  for (int round = 0; round < 50; ++round) {
    Bytes bytes(rng() % 9000);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    // The sum word is the negated byte sum modulo 65536, so adding the bytes back must give a
    // multiple of 65536. With up to 8999 bytes the sum can pass 65536 many times and still fits
    // the 32-bit total.
    std::uint32_t total = PacketSum16(bytes);
    for (std::uint8_t b : bytes) total += b;
    EXPECT_EQ(total % 65536, 0U);
  }
}

// The register is fed one shift per byte; the product computes it eight bytes at a time
// through tables. The bit-serial register must agree for every length and content,
// including every alignment of the eight-byte blocks.
TEST(PacketChecks, CrcAgreesWithBitModel) {
  std::mt19937 rng(3);
  for (int round = 0; round < 200; ++round) {
    // The first 40 rounds take the lengths 0 to 39, which covers inputs shorter than one block and
    // each remainder modulo 8. Later rounds take random lengths up to 4199.
    Bytes bytes(round < 40 ? static_cast<std::size_t>(round) : rng() % 4200);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    std::uint32_t c = 0;
    for (std::uint8_t b : bytes) {
      const std::uint32_t low = c & 1;
      // The register shifts right by one, takes in the byte, and folds in 0x4A12 if the bit
      // shifted out was 1. From 0x0061 the byte 0x62 gives 0x30 ^ 0x62 ^ 0x4A12 = 0x4A40.
      c = ((c >> 1) ^ b ^ (low * 0x4A12)) & 0xFFFF;
    }
    ASSERT_EQ(PacketCrc16(bytes), c) << bytes.size() << " bytes";
  }
}

// ---------------------------------------------------------------------------------------
// EncodeFrame

struct EncodeCase {
  const char* packet;
  const char* frame;
};

TEST(EncodeFrame, Table) {
  // 0xC0 becomes DB DC and 0xDB becomes DB DD, while DC, DD and FF pass unchanged. In the first
  // row 4 packet bytes grow to 6; two delimiters and five trailer bytes make 13.
  const EncodeCase cases[] = {
      {"01 C0 DB 02", "C0 01 DB DC DB DD 02 C0 FF FF FF FF FF"},
      {"41", "C0 41 C0 FF FF FF FF FF"},
      {"C0", "C0 DB DC C0 FF FF FF FF FF"},
      {"DB DB", "C0 DB DD DB DD C0 FF FF FF FF FF"},
      {"DC DD FF", "C0 DC DD FF C0 FF FF FF FF FF"},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.packet);
    EXPECT_EQ(Encode(Hex(c.packet)), Hex(c.frame));
  }
}

TEST(EncodeFrame, RefusesEmptyPacketOrShortBuffer) {
  std::array<std::uint8_t, 64> out{};
  EXPECT_EQ(EncodeFrame({}, out), 0U);
  const Bytes packet = Hex("01 02 03");
  // The buffer is judged by the worst case, not by the actual need: three plain bytes take just 3
  // + 7 = 10, yet one byte less than MaxFrameSize(3) is refused.
  EXPECT_EQ(EncodeFrame(packet, std::span(out).first(MaxFrameSize(3) - 1)), 0U);
  EXPECT_EQ(EncodeFrame(packet, std::span(out).first(MaxFrameSize(3))), 10U);
}

TEST(EncodeFrame, LargestRequestFitsTheTransmitBuffer) {
  EXPECT_LE(MaxFrameSize(kLargestRequest), kTxFrameBufSize);
  // Each 0xC0 doubles, which makes this the longest encoding for the length. The 7 are two
  // delimiters and five trailer bytes.
  EXPECT_EQ(Encode(Repeat(0xC0, kLargestRequest)).size(), 2 * kLargestRequest + 7);
}

// ---------------------------------------------------------------------------------------
// DecodeFrame

struct DecodeCase {
  const char* name;
  Bytes source;
  std::uint8_t result;
  Bytes packet;  // what packetOut holds, packetLen bytes
  Bytes rest;    // source afterwards
};

class DecodeFrameTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeFrameTable, Decodes) {
  const DecodeCase& c = GetParam();
  Bytes source = c.source;
  std::size_t sourceLen = source.size();
  std::array<std::uint8_t, kPacketBufSize> packet{};
  // A length that no row expects, so it shows whether packetLen was written.
  std::size_t packetLen = 999;
  EXPECT_EQ(DecodeFrame(source.data(), sourceLen, packet, packetLen), c.result);
  // DecodeFrame leaves the unconsumed bytes at the front of source and lowers sourceLen; what lies
  // past that no longer counts.
  source.resize(sourceLen);
  EXPECT_EQ(source, c.rest);
  if (c.result == kResultIncomplete) {
    EXPECT_EQ(packetLen, 999U);
  } else {
    ASSERT_EQ(packetLen, c.packet.size());
    EXPECT_TRUE(std::equal(c.packet.begin(), c.packet.end(), packet.begin()));
  }
}

// Decoding stops at the closing 0xC0, so the trailer stays in the source and is passed over as
// noise ahead of the next frame.
const Bytes kTrailer = Repeat(0xFF, 5);

// A packet below 8 bytes is bad, yet its bytes are still delivered. A bad escape ends the frame at
// once: of C0 01 02 DB 41 33 44 C0 the bytes through 41 are dropped, the length is 0 and 33 comes
// next. When two delimiters enclose nothing or just 0xFF, the second counts as a new opening,
// which brings the decoder back in step after a half frame. TrailerOnlyFrameWaits shows that even
// such skipped bytes stay in the source until a frame completes.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeFrameTable,
    ::testing::Values(
        DecodeCase{"ShortFrameIsBad", Encode(Hex("01 C0 DB 02")), kResultBadFrame,
                   Hex("01 C0 DB 02"), kTrailer},
        DecodeCase{"EightBytesRoundTrip", Encode(kEight), kResultOk, kEight, kTrailer},
        DecodeCase{"EscapedBytesRoundTrip", Encode(Hex("C0 DB 00 DC DD FF C0 DB")), kResultOk,
                   Hex("C0 DB 00 DC DD FF C0 DB"), kTrailer},
        DecodeCase{
            "PartialFrameWaits", Hex("C0 11 22 33"), kResultIncomplete, {}, Hex("C0 11 22 33")},
        DecodeCase{
            "PartialEscapeWaits", Hex("C0 11 22 DB"), kResultIncomplete, {}, Hex("C0 11 22 DB")},
        DecodeCase{"NoOpeningWaits", Hex("FF FF 41"), kResultIncomplete, {}, Hex("FF FF 41")},
        DecodeCase{"LoneOpeningWaits", Hex("FF C0"), kResultIncomplete, {}, Hex("FF C0")},
        DecodeCase{"EmptySourceWaits", {}, kResultIncomplete, {}, {}},
        DecodeCase{"LeadingGarbageGoesWithFrame", Cat({Hex("FF FF 41"), Encode(kEight)}), kResultOk,
                   kEight, kTrailer},
        DecodeCase{"DoubledOpeningSkipped", Cat({Hex("C0"), Encode(kEight)}), kResultOk, kEight,
                   kTrailer},
        DecodeCase{"BadEscapeDropsThroughOffender",
                   Cat({Hex("C0 01 02 DB 41 33 44 C0"), kEight}),
                   kResultBadFrame,
                   {},
                   Cat({Hex("33 44 C0"), kEight})},
        DecodeCase{"FollowingFrameStays", Cat({Encode(kEight), Hex("C0 01")}), kResultOk, kEight,
                   Cat({kTrailer, Hex("C0 01")})},
        DecodeCase{"TrailerBytesInsideAFrameAreData", Encode(Hex("FF FF 01 FF 02 03 04 FF")),
                   kResultOk, Hex("FF FF 01 FF 02 03 04 FF"), kTrailer},
        // A dangling escape before the closing 0xC0 is dropped, the frame stands.
        DecodeCase{
            "DanglingEscapeIgnored", Cat({Hex("C0"), kEight, Hex("DB C0")}), kResultOk, kEight, {}},
        // Resynchronisation: an empty frame or one of only trailer bytes reopens.
        DecodeCase{"TrailerThenEmptyFrame",
                   Cat({kTrailer, Hex("C0 C0"), kEight, Hex("C0")}),
                   kResultOk,
                   kEight,
                   {}},
        DecodeCase{
            "RestOfStaleHalfFrame",
            Cat({Hex("44 55 66 DB DC 77"), Hex("C0"), kTrailer, Hex("C0"), kEight, Hex("C0")}),
            kResultOk,
            kEight,
            {}},
        DecodeCase{"TrailerOnlyFrameWaits",
                   Cat({Hex("C0"), kTrailer, Hex("C0 11")}),
                   kResultIncomplete,
                   {},
                   Cat({Hex("C0"), kTrailer, Hex("C0 11")})},
        DecodeCase{"ManyEmptyFrames",
                   Cat({Hex("C0 C0 C0 C0 FF C0"), kEight, Hex("C0")}),
                   kResultOk,
                   kEight,
                   {}}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

// A frame is never written past the end of packetOut: too long is consumed and rejected.
TEST(DecodeFrame, TooLongForPacketOutIsRejectedWhole) {
  struct Case {
    std::size_t packetLen;
    std::uint8_t result;
    std::size_t decodedLen;
  };
  // With room for 8 bytes, 8 is the one length accepted here. 7 is too short for a packet but
  // keeps its length, while 9 and 40 do not fit and report 0.
  const Case cases[] = {{7, kResultBadFrame, 7},
                        {8, kResultOk, 8},
                        {9, kResultBadFrame, 0},
                        {40, kResultBadFrame, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packetLen);
    // Every 0xDB takes two bytes in the frame, so the limit has to count decoded bytes: 8 of them
    // arrive as 16.
    Bytes source = Cat({Encode(Repeat(0xDB, c.packetLen)), Encode(kEight)});
    std::size_t sourceLen = source.size();
    std::array<std::uint8_t, 16> out;
    // Just the first 8 of these 16 bytes are offered to the decoder, and the marker in the others
    // must survive.
    out.fill(0x5A);
    std::size_t packetLen = 999;
    EXPECT_EQ(DecodeFrame(source.data(), sourceLen, std::span(out).first(8), packetLen), c.result);
    EXPECT_EQ(packetLen, c.decodedLen);
    EXPECT_TRUE(std::all_of(out.begin() + 8, out.end(), [](auto b) { return b == 0x5A; }));
    // The next frame is untouched and decodes.
    EXPECT_EQ(DecodeFrame(source.data(), sourceLen, std::span(out).first(8), packetLen), kResultOk);
    EXPECT_TRUE(std::equal(kEight.begin(), kEight.end(), out.begin()));
  }
}

// Around the end of packetOut, whether the last bytes arrive plain or escaped.
TEST(DecodeFrame, PacketOutBoundaryWithEscapeAnywhere) {
  for (const std::size_t len : {std::size_t{8}, std::size_t{9}, std::size_t{10}}) {
    // An escape pair yields one byte from two, so the bounds check must hold wherever the pair
    // stands, also when it produces the first byte that no longer fits.
    for (std::size_t esc = 0; esc < len; ++esc) {
      SCOPED_TRACE(testing::Message() << "len " << len << " escape at " << esc);
      Bytes packet = Repeat(0x41, len);
      packet[esc] = 0xC0;
      Bytes source = Encode(packet);
      std::size_t sourceLen = source.size();
      std::array<std::uint8_t, 12> out;
      out.fill(0x5A);
      std::size_t packetLen = 999;
      const std::uint8_t result =
          DecodeFrame(source.data(), sourceLen, std::span(out).first(8), packetLen);
      EXPECT_EQ(result, len == 8 ? kResultOk : kResultBadFrame);
      EXPECT_EQ(packetLen, len == 8 ? 8U : 0U);
      // A rejected frame is consumed through its closing 0xC0 as well, or its remains would
      // disturb the next one.
      EXPECT_EQ(sourceLen, kTrailer.size());
      EXPECT_TRUE(std::all_of(out.begin() + 8, out.end(), [](auto b) { return b == 0x5A; }));
    }
  }
}

// A run of trailer bytes longer than packetOut must not spoil the frame it precedes.
TEST(DecodeFrame, LongTrailerRunBeforeFrameWithSmallPacketOut) {
  // The 40 trailer bytes overflow the 8-byte output until the next 0xC0 shows that nothing but
  // 0xFF came before it. Judging by length first would report a bad frame here instead of kEight.
  Bytes source = Cat({Hex("C0"), Repeat(0xFF, 40), Encode(kEight)});
  std::size_t sourceLen = source.size();
  std::array<std::uint8_t, 8> out{};
  std::size_t packetLen = 0;
  EXPECT_EQ(DecodeFrame(source.data(), sourceLen, out, packetLen), kResultOk);
  EXPECT_EQ(Bytes(out.begin(), out.end()), kEight);
}

TEST(DecodeFrame, OversizedReplyIntoPacketBuffer) {
  const Bytes big = MakePacket(0x55, 0, EveryByte(kPacketBufSize));  // 10 bytes too many
  Bytes source = Encode(big);
  std::size_t sourceLen = source.size();
  std::vector<std::uint8_t> packet(kPacketBufSize + 64, 0x5A);
  std::size_t packetLen = 999;
  EXPECT_EQ(
      DecodeFrame(source.data(), sourceLen, std::span(packet).first(kPacketBufSize), packetLen),
      kResultBadFrame);
  EXPECT_EQ(packetLen, 0U);
  EXPECT_EQ(sourceLen, kTrailer.size());
  EXPECT_TRUE(
      std::all_of(packet.begin() + kPacketBufSize, packet.end(), [](auto b) { return b == 0x5A; }));
}

// ---------------------------------------------------------------------------------------
// FindFrame, DecodeRawFrame and HasCompleteFrame

struct ExtractCase {
  const char* name;
  Bytes rx;
  std::vector<Bytes> frames;  // every frame found, in order
  std::size_t kept;           // where the caller's unconsumed rest begins
};

class FindFrameTable : public ::testing::TestWithParam<ExtractCase> {};

TEST_P(FindFrameTable, Finds) {
  const ExtractCase& c = GetParam();
  std::size_t position = 0;
  std::size_t kept = 0;
  std::vector<Bytes> got;
  for (;;) {
    // A failed search moves position to the end of rx, so the start of the unconsumed rest is
    // known only from the value before the call. In TwoFramesApart that is 6, which keeps FF C0 33
    // for later.
    kept = position;
    const std::span<const std::uint8_t> frame = FindFrame(c.rx, position);
    if (frame.empty()) {
      EXPECT_EQ(position, c.rx.size());
      break;
    }
    // The end of the view must meet position, so the next search starts right behind the closing
    // 0xC0. As a view, the frame is valid only as long as rx is.
    EXPECT_EQ(frame.data() + frame.size(), c.rx.data() + position) << "a view into rx";
    got.emplace_back(frame.begin(), frame.end());
  }
  EXPECT_EQ(got, c.frames);
  EXPECT_EQ(kept, c.kept);
}

// In BackToBack the frames take 3 and 5 bytes, so the rest begins at 8 with the trailer. In
// RestOfStaleHalfFrame 6 bytes of tail, 5 of trailer and a frame of 4 make 15. Two delimiters with
// nothing between them keep everything from 0, because the second may open a frame that is still
// arriving.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindFrameTable,
    ::testing::Values(
        ExtractCase{"TwoFramesApart", Hex("FF FF C0 11 22 C0 FF C0 33"), {Hex("C0 11 22 C0")}, 6},
        ExtractCase{"Nothing", {}, {}, 0}, ExtractCase{"OnlyNoise", Hex("FF 41 FF"), {}, 0},
        ExtractCase{"BackToBack",
                    Hex("C0 11 C0 C0 22 DB DC C0 FF FF FF FF FF"),
                    {Hex("C0 11 C0"), Hex("C0 22 DB DC C0")},
                    8},
        ExtractCase{"TrailerThenEmptyFrame",
                    Cat({kTrailer, Hex("C0 C0 11 22 C0")}),
                    {Hex("C0 11 22 C0")},
                    10},
        ExtractCase{"RestOfStaleHalfFrame",
                    Cat({Hex("44 55 DB DD 66 C0"), kTrailer, Hex("C0 11 22 C0"), kTrailer}),
                    {Hex("C0 11 22 C0")},
                    15},
        ExtractCase{"EmptyFrameIsNoFrame", Hex("C0 C0"), {}, 0},
        ExtractCase{"TrailerOnlyFrameIsNoFrame", Cat({Hex("C0"), kTrailer, Hex("C0 11")}), {}, 0},
        ExtractCase{"TrailerBytesInsideAFrame", Hex("C0 FF 11 FF C0"), {Hex("C0 FF 11 FF C0")}, 5}),
    [](const ::testing::TestParamInfo<ExtractCase>& info) { return info.param.name; });

// A frame as the receive path finds it decodes as DecodeFrame decodes it in a stream of its
// own: the same result, length and bytes.
TEST(DecodeRawFrame, AgreesWithDecodeFrame) {
  const Bytes frames[] = {
      Hex("C0 11 22 33 44 55 66 77 88 C0"),
      Hex("C0 11 DB DC 33 DB DD 55 66 77 88 C0"),
      Hex("C0 11 22 DB 41 44 55 66 77 88 C0"),  // bad escape
      Hex("C0 11 22 33 C0"),                    // short
      Hex("C0 11 22 33 44 55 66 77 88 DB C0"),  // dangling escape
      Cat({Hex("C0"), Repeat(0x01, 9), Hex("C0")}),
      Cat({Hex("C0"), Repeat(0x01, 7), Hex("DB DC C0")}),
  };
  for (const Bytes& frame : frames) {
    // Room for 8 and for 9 bytes puts the nine-byte frame on both sides of the limit.
    for (const std::size_t room : {std::size_t{8}, std::size_t{9}, kPacketBufSize}) {
      SCOPED_TRACE(::testing::PrintToString(frame) + " into " + std::to_string(room));
      Bytes expected(room, 0x5A);
      Bytes source = frame;
      std::size_t sourceLen = source.size();
      std::size_t expectedLen = 999;
      const std::uint8_t want = DecodeFrame(source.data(), sourceLen, expected, expectedLen);
      Bytes got(room, 0x5A);
      std::size_t gotLen = 999;
      EXPECT_EQ(DecodeRawFrame(frame, got, gotLen), want);
      ASSERT_EQ(gotLen, expectedLen);
      // Bytes beyond the reported length are not compared, as they are no part of the result.
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(gotLen),
                             expected.begin()));
    }
  }
}

TEST(HasCompleteFrame, Table) {
  // Two 0xC0 bytes are enough, even with nothing between them, so true does not promise a frame
  // from FindFrame: C0 C0 is complete here, but FindFrame finds nothing in it.
  const std::pair<const char*, bool> cases[] = {
      {"", false},     {"C0", false},         {"11 22", false},       {"C0 11", false},
      {"C0 C0", true}, {"FF C0 11 C0", true}, {"11 C0 FF FF", false},
  };
  for (const auto& [hex, complete] : cases) {
    SCOPED_TRACE(hex);
    EXPECT_EQ(HasCompleteFrame(Hex(hex)), complete);
  }
}

// ---------------------------------------------------------------------------------------
// Streams: round trips and frames split at every position

// DecodeFrame called on an accumulated source until it wants more: what it consumes and
// keeps must let every frame through, wherever the source was cut.
struct StreamDecoder {
  void Receive(std::span<const std::uint8_t> chunk) {
    source.insert(source.end(), chunk.begin(), chunk.end());
    // One chunk may complete several frames. Each result other than kResultIncomplete has to
    // consume some of the source, or this loop would not end.
    for (;;) {
      std::size_t sourceLen = source.size();
      std::size_t packetLen = 0;
      Bytes packet(kPacketBufSize);
      const std::uint8_t result = DecodeFrame(source.data(), sourceLen, packet, packetLen);
      source.resize(sourceLen);
      if (result == kResultIncomplete) return;
      results.push_back(result);
      // A failed frame stores an empty packet, so that results and packets keep the same index.
      packet.resize(result == kResultOk ? packetLen : 0);
      packets.push_back(packet);
    }
  }
  Bytes source;
  std::vector<std::uint8_t> results;
  std::vector<Bytes> packets;
};

TEST(Stream, RandomPacketsRoundTrip) {
  std::mt19937 rng(20240611);
  const std::uint8_t awkward[] = {0xC0, 0xDB, 0xDC, 0xDD, 0xFF};
  std::array<bool, 256> seen{};
  for (int round = 0; round < 300; ++round) {
    // The largest data size is kLargestRequest - 10, which leaves room for the 10 bytes of header
    // and check word.
    Bytes data(rng() % (kLargestRequest - 9));
    for (auto& b : data) {
      // About a quarter of the bytes comes from the framing values, which plain random bytes would
      // hit only about once in 51.
      b = (rng() % 4 == 0) ? awkward[rng() % 5] : static_cast<std::uint8_t>(rng());
      seen[b] = true;
    }
    const Bytes packet =
        MakePacket(static_cast<std::uint8_t>(rng()), static_cast<std::uint16_t>(rng()), data);
    const Bytes frame = Encode(packet);
    const auto special =
        std::count_if(packet.begin(), packet.end(), [](auto b) { return b == 0xC0 || b == 0xDB; });
    ASSERT_EQ(frame.size(), packet.size() + static_cast<std::size_t>(special) + 7);
    // An unescaped 0xC0 inside the packet would split the frame, so the two delimiters must be the
    // only ones.
    ASSERT_EQ(std::count(frame.begin(), frame.end() - 5, 0xC0), 2);

    Bytes source = frame;
    std::size_t sourceLen = source.size();
    Bytes out(kPacketBufSize);
    std::size_t packetLen = 0;
    ASSERT_EQ(DecodeFrame(source.data(), sourceLen, out, packetLen), kResultOk);
    out.resize(packetLen);
    ASSERT_EQ(out, packet);
    ASSERT_EQ(sourceLen, 5U);
    // With one or two data bytes the reply is a status and its first data byte is the result. A
    // reply without data returns the byte at kOffData in the same way.
    ASSERT_EQ(CheckReplyStatus(out), data.size() <= 2 ? out[kOffData] : std::uint8_t{kResultOk});
  }
  // Confirms that the random data really contained each of the 256 byte values.
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](bool s) { return s; }));
}

// A stream of two frames with noise, cut in two at every position, must deliver the same
// packets through both receive paths.
class SplitStream : public ::testing::Test {
 protected:
  const Bytes first_ = MakePacket(0x53, 0x00C0, Hex("31 DB"));
  const Bytes second_ = MakePacket(0x55, 0xDBC0, EveryByte(300));
  // Members are initialised in the order of their declaration, so stream_ has to follow the
  // packets it is built from. Both packets contain 0xC0 and 0xDB, so some cuts fall inside an
  // escape pair.
  const Bytes stream_ = Cat({Hex("FF 41"), Encode(first_), Encode(second_)});
};

TEST_F(SplitStream, DecodeFrameAtEveryCut) {
  // Both ends are included, so the first or the second chunk may be empty.
  for (std::size_t cut = 0; cut <= stream_.size(); ++cut) {
    SCOPED_TRACE(cut);
    StreamDecoder d;
    d.Receive(std::span(stream_).first(cut));
    d.Receive(std::span(stream_).subspan(cut));
    ASSERT_EQ(d.results, (std::vector<std::uint8_t>{kResultOk, kResultOk}));
    ASSERT_EQ(d.packets, (std::vector<Bytes>{first_, second_}));
  }
}

TEST_F(SplitStream, SingleFrameWaitsUntilItsEnd) {
  const Bytes frame = Encode(second_);
  const std::size_t end = frame.size() - kTrailer.size();  // just past the closing 0xC0
  for (std::size_t cut = 0; cut < frame.size(); ++cut) {
    SCOPED_TRACE(cut);
    Bytes source(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(cut));
    std::size_t sourceLen = source.size();
    Bytes packet(kPacketBufSize);
    std::size_t packetLen = 999;
    const std::uint8_t first = DecodeFrame(source.data(), sourceLen, packet, packetLen);
    // The closing 0xC0 completes the frame, so missing trailer bytes are not waited for.
    if (cut >= end) {
      ASSERT_EQ(first, kResultOk);
      continue;
    }
    ASSERT_EQ(first, kResultIncomplete);
    ASSERT_EQ(sourceLen, cut);
    // A waiting source must stay unchanged, since the rest of the frame is appended to it below
    // and the whole is decoded again from the start.
    ASSERT_TRUE(std::equal(source.begin(), source.end(), frame.begin()));
    ASSERT_EQ(packetLen, 999U);
    source.insert(source.end(), frame.begin() + static_cast<std::ptrdiff_t>(cut), frame.end());
    sourceLen = source.size();
    ASSERT_EQ(DecodeFrame(source.data(), sourceLen, packet, packetLen), kResultOk);
    packet.resize(packetLen);
    ASSERT_EQ(packet, second_);
  }
}

TEST_F(SplitStream, ReceivePathAtEveryCut) {
  for (std::size_t cut = 0; cut <= stream_.size(); ++cut) {
    SCOPED_TRACE(cut);
    test::PacketCollector rx;
    rx.Feed(std::span(stream_).first(cut));
    rx.Feed(std::span(stream_).subspan(cut));
    ASSERT_EQ(rx.results, (std::vector<std::uint8_t>{kResultOk, kResultOk}));
    ASSERT_EQ(rx.packets, (std::vector<Bytes>{first_, second_}));
    // The trailer of the first frame goes with the second one; the trailer after the second has no
    // frame to follow it and stays pending.
    ASSERT_EQ(rx.Pending(), kTrailer.size());
  }
}

// After a stale half frame was thrown away, the rest of it arrives first; the next frame
// must still come through, wherever the chunks are cut.
TEST_F(SplitStream, ResynchronisesAfterStaleHalfFrame) {
  const Bytes half = Encode(second_);
  // The tail starts inside the packet and ends with a closing 0xC0 and its trailer. That 0xC0
  // looks like an opening, and just 0xFF lies between it and the 0xC0 that opens first_, so the
  // later one must be taken as the real opening.
  const Bytes tail(half.begin() + 100, half.end());
  const Bytes stream = Cat({tail, Encode(first_)});
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    test::PacketCollector rx;
    rx.Feed(std::span(stream).first(cut));
    rx.Feed(std::span(stream).subspan(cut));
    ASSERT_EQ(rx.packets, (std::vector<Bytes>{first_}));
    StreamDecoder d;
    d.Receive(std::span(stream).first(cut));
    d.Receive(std::span(stream).subspan(cut));
    ASSERT_EQ(d.packets, (std::vector<Bytes>{first_}));
  }
}

// ---------------------------------------------------------------------------------------
// CheckReplyStatus

TEST(CheckReplyStatus, Table) {
  // The two changed copies keep the check word computed for the original: one alters the second
  // data byte, the other the word itself.
  Bytes status = MakePacket(0x53, 1, Hex("31 00"));
  Bytes altered = status;
  altered[kOffData + 1] ^= 0x01;
  Bytes badWord = status;
  badWord.back() ^= 0x80;
  // The check word is tested before the status is used: the altered packet also has 0x31 as its
  // status byte, but gives kResultCheckMismatch. Three data bytes make a data reply, so the 0x31
  // in front of them is not taken for a status. Nine bytes are too few for a header and a check
  // word.
  const struct {
    const char* name;
    Bytes packet;
    std::uint8_t result;
  } cases[] = {
      {"StatusPassedThrough", status, 0x31},
      {"StatusZero", MakePacket(0x53, 1, Hex("00 00")), kResultOk},
      {"OneStatusByte", MakePacket(0x53, 1, Hex("06")), 0x06},
      {"DataByteAltered", altered, kResultCheckMismatch},
      {"CheckWordAltered", badWord, kResultCheckMismatch},
      {"DataReply", MakePacket(0x55, 7, EveryByte(4096)), kResultOk},
      {"ThreeDataBytesIsData", MakePacket(0x55, 7, Hex("31 32 33")), kResultOk},
      {"NineBytes", Bytes(status.begin(), status.begin() + 9), kResultBadFrame},
      {"Empty", {}, kResultBadFrame},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckReplyStatus(c.packet), c.result);
  }
}

// ---------------------------------------------------------------------------------------
// MatchDeviceName

struct NameCase {
  const char* name;
  Bytes reply;
  std::string expected;
  int result;              // 0, kResultNotIdentify, or 1 for "another non-zero value"
  std::string afterwards;  // expectedName after the call
};

Bytes Reply(const std::string& deviceName) {
  Bytes out(kIdentifyNameOffset + deviceName.size());
  out.resize(BuildIdentifyReply(deviceName, out));
  return out;
}

Bytes Patched(Bytes reply, std::size_t at, std::uint8_t value) {
  reply[at] = value;
  return reply;
}

class MatchDeviceNameTable : public ::testing::TestWithParam<NameCase> {};

TEST_P(MatchDeviceNameTable, Matches) {
  const NameCase& c = GetParam();
  std::string expected = c.expected;
  const int result = MatchDeviceName(c.reply, expected);
  if (c.result == 1) {
    EXPECT_NE(result, kResultOk);
    EXPECT_NE(result, kResultNotIdentify);
  } else {
    EXPECT_EQ(result, c.result);
  }
  // The string goes in as the wanted prefix and comes back as the full device name on a match.
  // After a mismatch it must be unchanged, so it can be used for another reply.
  EXPECT_EQ(expected, c.afterwards);
}

const std::string kLongName = "Velmir200-MT" + std::string(244, 'x');  // 256 characters

// Byte 3 holds the name length minus one: 11 stands for the 12 characters of Velmir200-MT, and a
// one-letter name gives 0, which is refused. The name ends at 0x1F or 0x80, while 0x7F stays in
// it. A length of 200 that runs past the packet is cut to what arrived. In literals such as \x80MT
// the character after the escape must not be a hex digit, or the compiler would read it as part of
// the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatchDeviceNameTable,
    ::testing::Values(
        NameCase{"VersionSuffix", Reply("Velmir200-MT V14"), kGangDeviceName, 0,
                 "Velmir200-MT V14"},
        NameCase{"Exact", Reply("Velmir200-MT"), kGangDeviceName, 0, "Velmir200-MT"},
        NameCase{"WizardName", Reply("Velmir200MT V3"), kWizardDeviceName, 0, "Velmir200MT V3"},
        NameCase{"WizardNameIsNotGang", Reply("Velmir200MT V3"), kGangDeviceName, 1,
                 kGangDeviceName},
        NameCase{"CaseMatters", Reply("velmir200-MT"), kGangDeviceName, 1, kGangDeviceName},
        NameCase{"ShorterThanExpected", Reply("Velmir200"), kGangDeviceName, 1, kGangDeviceName},
        NameCase{"NameLenZero", Reply("V"), "V", kResultNotIdentify, "V"},
        NameCase{"WrongFirstByte", Patched(Reply("Velmir200-MT"), 0, 0xA4), kGangDeviceName,
                 kResultNotIdentify, kGangDeviceName},
        NameCase{"WrongThirdByte", Patched(Reply("Velmir200-MT"), 2, 0x36), kGangDeviceName,
                 kResultNotIdentify, kGangDeviceName},
        NameCase{"TooShortForHeader", Hex("A3 A5 35"), kGangDeviceName, kResultNotIdentify,
                 kGangDeviceName},
        NameCase{"DelStays", Reply("Velmir200-MT\x7FZ"), kGangDeviceName, 0, "Velmir200-MT\x7FZ"},
        NameCase{"HighByteEnds", Reply("Velmir200-MT\x80Z"), kGangDeviceName, 0, "Velmir200-MT"},
        NameCase{"ControlByteEnds", Reply("Velmir200-MT\x1FZ"), kGangDeviceName, 0, "Velmir200-MT"},
        NameCase{"HighByteInsidePrefix", Reply("Velmir200\x80MT"), kGangDeviceName, 1,
                 kGangDeviceName},
        // NameLen bounds the name even when more bytes follow.
        NameCase{"NameLenShorterThanText", Patched(Reply("Velmir200-MT V14"), 3, 11),
                 kGangDeviceName, 0, "Velmir200-MT"},
        NameCase{"PacketEndsBeforeNameLen", Patched(Reply("Velmir200-MT"), 3, 200), kGangDeviceName,
                 0, "Velmir200-MT"},
        NameCase{"LongestNameKeeps255", Reply(kLongName), kGangDeviceName, 0,
                 kLongName.substr(0, 255)}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.name; });

TEST(MatchDeviceName, IdentifyReplyThroughAFrame) {
  Bytes source = Cat({kTrailer, Encode(Reply("Velmir200-MT V14"))});
  std::size_t sourceLen = source.size();
  Bytes packet(kPacketBufSize);
  std::size_t packetLen = 0;
  ASSERT_EQ(DecodeFrame(source.data(), sourceLen, packet, packetLen), kResultOk);
  std::string name = kGangDeviceName;
  // Limited to packetLen, because the buffer is far larger than the reply and the rest is no part
  // of it.
  EXPECT_EQ(MatchDeviceName(std::span(packet).first(packetLen), name), kResultOk);
  EXPECT_EQ(name, "Velmir200-MT V14");
}

// ---------------------------------------------------------------------------------------
// Sending

class SendTest : public ::testing::Test {
 protected:
  void SetUp() override { port_.Open(); }
  test::MemoryPort port_;
  std::vector<std::uint8_t> packet_ = std::vector<std::uint8_t>(kPacketBufSize);
  std::vector<std::uint8_t> tx_ = std::vector<std::uint8_t>(kTxFrameBufSize);
};

TEST_F(SendTest, SendPacketWritesOneFrameWithCheckWord) {
  for (const std::size_t dataLen : {std::size_t{2}, std::size_t{4096}, std::size_t{4160}}) {
    SCOPED_TRACE(dataLen);
    port_.writes.clear();
    const Bytes request = MakePacket(0x93, 0xC0DB, EveryByte(dataLen));
    // SendPacket takes the length without the check word and writes the word behind the packet
    // itself, so packet_ needs two spare bytes. The 0x5A set there must be replaced.
    const std::size_t len = request.size() - kCheckWordSize;
    std::copy(request.begin(), request.begin() + static_cast<std::ptrdiff_t>(len), packet_.begin());
    packet_[len] = packet_[len + 1] = 0x5A;
    ASSERT_TRUE(SendPacket(port_, packet_, len, tx_));
    EXPECT_EQ(packet_[len], request[len]);
    EXPECT_EQ(packet_[len + 1], request[len + 1]);
    // The whole frame, with delimiters and trailer, must go out in a single write.
    ASSERT_EQ(port_.writes.size(), 1U);
    EXPECT_EQ(port_.writes[0], Encode(request));
  }
}

TEST_F(SendTest, SendPacketRefusesImpossibleLengths) {
  EXPECT_FALSE(SendPacket(port_, packet_, 0, tx_));
  // Two check bytes must fit behind the packet: this length leaves room for one, and in the next
  // call 10 bytes would need a span of 12, not 11.
  EXPECT_FALSE(SendPacket(port_, packet_, kPacketBufSize - 1, tx_));
  EXPECT_FALSE(SendPacket(port_, std::span(packet_).first(11), 10, tx_));
  EXPECT_FALSE(SendPacket(port_, packet_, 6000, tx_));  // could encode past the frame buffer
  EXPECT_TRUE(port_.writes.empty());
}

TEST_F(SendTest, SendIdentifyWritesTheFixedRequest) {
  ASSERT_TRUE(SendIdentify(port_));
  ASSERT_EQ(port_.writes.size(), 1U);
  // The identify request is a bare three-byte packet without header or check word.
  EXPECT_EQ(port_.writes[0], Hex("C0 A3 A5 35 C0 FF FF FF FF FF"));
}

TEST_F(SendTest, ClosedPortReturnsFalse) {
  port_.Close();
  // The request itself is well formed, so the closed port is what makes the calls fail.
  const Bytes request = MakePacket(0x53, 0, Hex("00 00"));
  std::copy(request.begin(), request.end(), packet_.begin());
  EXPECT_FALSE(SendPacket(port_, packet_, request.size() - 2, tx_));
  EXPECT_FALSE(SendIdentify(port_));
  EXPECT_TRUE(port_.writes.empty());
}

}  // namespace
}  // namespace velmir::link
