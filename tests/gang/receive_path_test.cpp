#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gang_rig.h"

namespace velmir::gang::testing {
namespace {

const Bytes kTrailer(5, 0xFF);

class ReceivePath : public ::testing::Test {
 protected:
  void SetUp() override { rig.ConnectUnits(3); }

  Bytes Held(int number) {
    const DeviceChannel& channel = rig.channel(number);
    return Bytes(channel.RxBuf.begin(), channel.RxBuf.begin() + channel.RxCount);
  }

  Rig rig;
};

TEST_F(ReceivePath, FrameInThreeChunksIsDispatchedOnceWithTheLast) {
  const Bytes frame = Frame(InfoPacket(0x11));
  rig.Deliver(2, Slice(frame, 0, 3));
  rig.Deliver(2, Slice(frame, 3, 8));
  EXPECT_TRUE(rig.packets.empty());

  rig.Deliver(2, Slice(frame, 8, frame.size()));

  ASSERT_EQ(rig.packets.size(), 1U);
  EXPECT_EQ(rig.packets[0], std::make_pair(2, InfoPacket(0x11)));
  EXPECT_EQ(Held(2), kTrailer);
}

TEST_F(ReceivePath, TwoFramesAndAHalfInOneChunk) {
  const Bytes third = Frame(InfoPacket(0x33));
  const std::size_t half = third.size() / 2;
  rig.Deliver(3, Concat({Frame(InfoPacket(0x11)), Frame(InfoPacket(0x22)), Slice(third, 0, half)}));

  ASSERT_EQ(rig.packets.size(), 2U);
  EXPECT_EQ(rig.packets[0].second, InfoPacket(0x11));
  EXPECT_EQ(rig.packets[1].second, InfoPacket(0x22));
  EXPECT_EQ(Held(3), Concat({kTrailer, Slice(third, 0, half)}));

  rig.Deliver(3, Slice(third, half, third.size()));
  ASSERT_EQ(rig.packets.size(), 3U);
  EXPECT_EQ(rig.packets[2].second, InfoPacket(0x33));
}

TEST_F(ReceivePath, FrameAfterTwoAdjacentFrameEndsIsKept) {
  rig.Deliver(2, Concat({kTrailer, {0xC0}, Frame(InfoPacket(0x44))}));
  ASSERT_EQ(rig.packets.size(), 1U);
  EXPECT_EQ(rig.packets[0].second, InfoPacket(0x44));
}

// The identify reply connects the channel in the middle of a chunk: the frame behind it in
// the same chunk is already a connected channel's packet.
TEST(ReceivePathIdentify, FrameBehindTheIdentifyReplyInOneChunkIsDispatched) {
  Rig rig;
  rig.Start({"COM1", "COM2"});
  rig.Deliver(2, Concat({IdentifyFrame(kUnitName), Frame(InfoPacket(0x12))}));
  EXPECT_TRUE(rig.channel(2).Connected);
  ASSERT_EQ(rig.packets.size(), 1U);
  EXPECT_EQ(rig.packets[0], std::make_pair(2, InfoPacket(0x12)));
}

TEST_F(ReceivePath, IdentifyReplyOnAConnectedChannelIsAnOrdinaryPacket) {
  const std::size_t lines = rig.shell.paneLines.size();
  rig.Answer(1, "Velmir200-MT V99");
  EXPECT_EQ(rig.packets.size(), 1U);
  EXPECT_EQ(rig.shell.paneLines.size(), lines);
  EXPECT_EQ(rig.shell.infoPanel, kUnitName);
}

// A 7-byte raw frame: long enough for channel 1's dispatcher, which rejects it as a bad
// frame and ends the operation; too short for the others, which drop it unseen.
struct ShortFrameCase {
  int channel;
  bool reachesDispatcher;
};

class SevenByteFrame : public ::testing::TestWithParam<ShortFrameCase> {};

TEST_P(SevenByteFrame, ReachesTheDispatcherOnlyOnChannelOne) {
  const ShortFrameCase c = GetParam();
  Rig rig;
  rig.ConnectUnits(2);
  rig.BeginOperation(c.channel);
  const std::size_t lines = rig.shell.paneLines.size();

  rig.Deliver(c.channel, {0xC0, 1, 2, 3, 4, 5, 0xC0});

  EXPECT_EQ(rig.channel(c.channel).Busy, !c.reachesDispatcher);
  if (c.reachesDispatcher) {
    EXPECT_EQ(rig.LastLine(), DeviceLine(c.channel, "Operation Failed!"));
    ASSERT_EQ(rig.shell.boxes.size(), 1U);
    EXPECT_EQ(rig.shell.boxes[0].text, "Operate Error! Code=042(0x2A)");
  } else {
    EXPECT_EQ(rig.shell.paneLines.size(), lines);
    EXPECT_TRUE(rig.shell.boxes.empty());
  }
  EXPECT_EQ(rig.channel(c.channel).RxCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Channels, SevenByteFrame,
                         ::testing::Values(ShortFrameCase{1, true}, ShortFrameCase{2, false}));

// An idle channel throws a stale half frame away after its reload count of silent ticks;
// the rest of that frame is then skipped and the next frame still arrives.
struct IdleCase {
  int channel;
  int ticks;
};

class IdleTimeout : public ::testing::TestWithParam<IdleCase> {};

TEST_P(IdleTimeout, DropsAStaleHalfFrameAndKeepsTheNextFrame) {
  const IdleCase c = GetParam();
  Rig rig;
  rig.ConnectUnits(2);
  const Bytes lost = Frame(InfoPacket(0x55));
  rig.Deliver(c.channel, Slice(lost, 0, 5));
  const std::uint16_t held = rig.channel(c.channel).RxCount;  // the half behind a trailer

  rig.Tick(c.ticks - 1);
  EXPECT_EQ(rig.channel(c.channel).RxCount, held);
  rig.Tick(1);
  EXPECT_EQ(rig.channel(c.channel).RxCount, 0);

  rig.Deliver(c.channel, Concat({Slice(lost, 5, lost.size()), Frame(InfoPacket(0x66))}));
  ASSERT_EQ(rig.packets.size(), 1U);
  EXPECT_EQ(rig.packets[0], std::make_pair(c.channel, InfoPacket(0x66)));
  EXPECT_TRUE(rig.shell.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Channels, IdleTimeout,
                         ::testing::Values(IdleCase{1, 1000}, IdleCase{2, 500}));

TEST_F(ReceivePath, FullBufferDropsStaleContentAndKeepsTheNewChunk) {
  rig.Tick(100);  // the identify reply's trailer goes stale
  ASSERT_EQ(rig.channel(2).RxCount, 0);
  const Bytes noise(link::kMaxChunk, 0x55);
  for (int i = 0; i < 8; ++i) rig.Deliver(2, noise);
  EXPECT_EQ(rig.channel(2).RxCount, link::kRxBufSize);

  const Bytes fresh(link::kMaxChunk, 0x66);
  rig.Deliver(2, fresh);
  EXPECT_EQ(Held(2), fresh);

  // Full again, then a frame: it does not fit behind the noise but still arrives.
  for (int i = 0; i < 7; ++i) rig.Deliver(2, noise);
  rig.Deliver(2, Frame(InfoPacket(0x77)));
  ASSERT_EQ(rig.packets.size(), 1U);
  EXPECT_EQ(rig.packets[0].second, InfoPacket(0x77));
  EXPECT_EQ(Held(2), kTrailer);
}

TEST_F(ReceivePath, ChunkReloadsTheChannelCount) {
  rig.Deliver(1, {0x00});
  EXPECT_EQ(rig.channel(1).TimeoutTicks, 1000);
  rig.Deliver(2, {0x00});
  EXPECT_EQ(rig.channel(2).TimeoutTicks, 500);
  // A handler's own value stands: an identify reply loads 100.
  rig.Start({"COM1"});
  rig.Answer(1);
  EXPECT_EQ(rig.channel(1).TimeoutTicks, 100);
}

}  // namespace
}  // namespace velmir::gang::testing
