#include "link/frame_receiver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "link/frame.h"
#include "link/packet.h"

namespace velmir::link {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Frame(Bytes body) {
  body.insert(body.begin(), kFrameEnd);
  body.push_back(kFrameEnd);
  body.insert(body.end(), kTrailerSize, kTrailerByte);
  return body;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A receiver over buffers of the given sizes that records what reaches its sink.
class Rig : public FrameSink {
 public:
  Rig(std::size_t rxSize, std::size_t packetSize, std::size_t shortest = 0)
      : rx_(rxSize), packet_(packetSize), receiver({rx_, packet_, shortest}) {}

  void Feed(const Bytes& chunk) { receiver.Feed(chunk, *this); }
  void TakeFrame(const ReceivedFrame& frame) override {
    ASSERT_TRUE(frame.raw.data() >= rx_.data() &&
                frame.raw.data() + frame.raw.size() <= rx_.data() + rx_.size())
        << "raw frames are shown where they arrived";
    if (!frame.packet.empty()) {
      ASSERT_EQ(frame.packet.data(), packet_.data()) << "packets are decoded into the buffer";
    }
    frames.emplace_back(frame.raw.begin(), frame.raw.end());
    results.push_back(frame.result);
    packets.emplace_back(frame.packet.begin(), frame.packet.end());
  }
  void InputDropped(std::size_t bytes) override { dropped.push_back(bytes); }

  Bytes Pending() const { return Bytes(receiver.Pending().begin(), receiver.Pending().end()); }

 private:
  Bytes rx_;
  Bytes packet_;

 public:
  FrameReceiver receiver;
  std::vector<Bytes> frames;
  std::vector<std::uint8_t> results;
  std::vector<Bytes> packets;
  std::vector<std::size_t> dropped;
};

// Raw frame without its trailer, as the sink gets it.
Bytes Raw(const Bytes& body) {
  Bytes f = Frame(body);
  f.resize(f.size() - kTrailerSize);
  return f;
}

TEST(FrameReceiver, FramesComeOutInOrderAndTheRestStays) {
  Rig rig(64, 64);
  const Bytes a = {1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes b = {9, 0xDB, 0xDC, 10};
  const Bytes c = Frame({11, 12, 13});
  rig.Feed(Cat({Frame(a), Frame(b), Bytes(c.begin(), c.begin() + 3)}));
  ASSERT_EQ(rig.frames, (std::vector<Bytes>{Raw(a), Raw(b)}));
  EXPECT_EQ(rig.Pending(),
            Cat({Bytes(kTrailerSize, kTrailerByte), Bytes(c.begin(), c.begin() + 3)}));
  rig.Feed(Bytes(c.begin() + 3, c.end()));
  EXPECT_EQ(rig.frames.back(), Raw({11, 12, 13}));
  EXPECT_EQ(rig.Pending(), Bytes(kTrailerSize, kTrailerByte));
  EXPECT_TRUE(rig.dropped.empty());
}

// Raw frames shorter than the shortest length never reach the sink; resync frames (C0 C0,
// only 0xFF) are no frames at all.
TEST(FrameReceiver, ShortestFrameTable) {
  const struct {
    std::size_t shortest;
    Bytes stream;
    std::vector<Bytes> frames;
  } cases[] = {
      {0, Frame({0x41}), {Raw({0x41})}},
      {4, Frame({0x41}), {}},
      {4, Frame({0x41, 0x42}), {Raw({0x41, 0x42})}},
      {8, Frame({1, 2, 3, 4, 5}), {}},
      {6, Frame({1, 2, 3, 4, 5}), {Raw({1, 2, 3, 4, 5})}},
      {0, Cat({{0xC0, 0xC0}, Frame({0x41})}), {Raw({0x41})}},
      {0, Cat({{0xC0, 0xFF, 0xFF}, Frame({0x41})}), {Raw({0x41})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shortest);
    Rig rig(64, 64, c.shortest);
    rig.Feed(c.stream);
    EXPECT_EQ(rig.frames, c.frames);
  }
}

TEST(FrameReceiver, ChunkLargerThanTheBufferIsTakenInPieces) {
  Rig rig(32, 32);
  Bytes stream;
  std::vector<Bytes> expected;
  for (std::uint8_t i = 1; i <= 20; ++i) {
    const Bytes body(i % 7 + 1, i);
    stream = Cat({stream, Frame(body)});
    expected.push_back(Raw(body));
  }
  ASSERT_GT(stream.size(), 4 * 32U);
  rig.Feed(stream);
  EXPECT_EQ(rig.frames, expected);
  EXPECT_TRUE(rig.dropped.empty());
}

// When a chunk does not fit: noise before the first 0xC0 goes first, silently; an
// unfinished frame goes only when that is not enough, and the sink hears of it.
TEST(FrameReceiver, RoomIsMadeFromNoiseBeforeAnUnfinishedFrame) {
  const Bytes whole = Frame({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  const Bytes head(whole.begin(), whole.begin() + 4);
  const Bytes tail(whole.begin() + 4, whole.end());
  const struct {
    const char* name;
    Bytes before;  // already held
    Bytes chunk;
    std::vector<Bytes> frames;
    std::vector<std::size_t> dropped;
    Bytes pending;
  } cases[] = {
      {"NoiseOnlyGivesWayWithoutReport",
       Bytes(60, 0x55),
       whole,
       {Raw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
       {},
       Bytes(5, 0xFF)},
      {"NoiseBeforeAHalfFrameGoesAndTheFrameCompletes",
       Cat({Bytes(50, 0x55), head}),
       tail,
       {Raw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
       {},
       Bytes(5, 0xFF)},
      {"AnUnfinishedFrameTooLongToWaitForGoes",
       Cat({{0xC0}, Bytes(60, 0x55)}),
       whole,
       {Raw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
       {61},
       Bytes(5, 0xFF)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(64, 64);
    rig.Feed(c.before);
    ASSERT_TRUE(rig.frames.empty());
    rig.Feed(c.chunk);
    EXPECT_EQ(rig.frames, c.frames);
    EXPECT_EQ(rig.dropped, c.dropped);
    EXPECT_EQ(rig.Pending(), c.pending);
  }
}

// Every frame comes decoded, with its verdict; a bad one still shows its raw bytes, and
// the frames behind it are not disturbed.
TEST(FrameReceiver, FramesComeDecodedWithTheirVerdict) {
  const Bytes escaped = {1, 0xDB, 0xDC, 2, 0xDB, 0xDD, 3, 4, 5, 6};
  const Bytes badEscape = {1, 2, 0xDB, 0x41, 3, 4, 5, 6, 7, 8};
  const Bytes tooLong = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  const Bytes fits = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  Rig rig(64, 12);
  rig.Feed(Cat({Frame(escaped), Frame(badEscape), Frame({1, 2, 3}), Frame(tooLong), Frame(fits)}));
  EXPECT_EQ(rig.frames, (std::vector<Bytes>{Raw(escaped), Raw(badEscape), Raw({1, 2, 3}),
                                            Raw(tooLong), Raw(fits)}));
  EXPECT_EQ(rig.results, (std::vector<std::uint8_t>{kResultOk, kResultBadFrame, kResultBadFrame,
                                                    kResultBadFrame, kResultOk}));
  EXPECT_EQ(rig.packets,
            (std::vector<Bytes>{{1, 0xC0, 2, 0xDB, 3, 4, 5, 6}, {}, {1, 2, 3}, {}, fits}));
}

// The user's time-out or line error clears a stale half frame; its rest is skipped and the
// next frame still arrives.
TEST(FrameReceiver, ClearedHalfFrameCostsNoFollowingFrame) {
  Rig rig(64, 64);
  const Bytes lost = Frame({1, 2, 3, 4, 5, 6, 7, 8});
  rig.Feed(Bytes(lost.begin(), lost.begin() + 4));
  rig.receiver.Clear();
  EXPECT_TRUE(rig.Pending().empty());
  rig.Feed(Cat({Bytes(lost.begin() + 4, lost.end()), Frame({0x21, 0x22})}));
  EXPECT_EQ(rig.frames, (std::vector<Bytes>{Raw({0x21, 0x22})}));
}

// A user that keeps its own count (a device channel) may hand over any count; one beyond
// the buffer counts as full.
TEST(ReceiveFrames, CountBeyondTheBufferCountsAsFull) {
  Bytes rx(16, 0x55);
  Bytes packet(16);
  struct Sink : FrameSink {
    std::vector<Bytes> frames;
    void TakeFrame(const ReceivedFrame& f) override {
      frames.emplace_back(f.raw.begin(), f.raw.end());
    }
  } sink;
  const std::size_t count = ReceiveFrames({rx, packet, 0}, 1000, Frame({7}), sink);
  EXPECT_EQ(sink.frames, (std::vector<Bytes>{Raw({7})}));
  EXPECT_EQ(count, kTrailerSize);
}

}  // namespace
}  // namespace velmir::link
