// Both cores' receive paths hand their frames to the one frame-taker contract: the same
// stream gives the same frames, in order, each with the receiving channel's number, cut and
// decoded once, the packet in the buffer the core builds its requests in.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "gang/channel/channel.h"
#include "gang/channel/receive_path.h"
#include "link/frame.h"
#include "link/frame_receiver.h"
#include "link/packet.h"
#include "upgrade/receive_path.h"

namespace velmir {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes FrameOf(Bytes packet) {
  Bytes frame(link::MaxFrameSize(packet.size()));
  frame.resize(link::EncodeFrame(packet, frame));
  return frame;
}

struct Recorder final : link::FrameTaker {
  void TakeFrame(int channel, const link::ReceivedFrame& frame) override {
    taken.emplace_back(channel, Bytes(frame.raw.begin(), frame.raw.end()));
    packets.emplace_back(frame.packet.begin(), frame.packet.end());
    results.push_back(frame.result);
    where.push_back(frame.packet.data());
  }
  std::vector<std::pair<int, Bytes>> taken;
  std::vector<Bytes> packets;
  std::vector<std::uint8_t> results;
  std::vector<const std::uint8_t*> where;
};

// Two frames with an escaped byte, split and packed across chunks, with noise between.
std::vector<Bytes> Chunks(const Bytes& first, const Bytes& second) {
  std::vector<Bytes> chunks;
  chunks.emplace_back(first.begin(), first.begin() + 4);
  Bytes middle(first.begin() + 4, first.end());
  middle.insert(middle.end(), {0xFF, 0xFF, 0x12});
  middle.insert(middle.end(), second.begin(), second.begin() + 3);
  chunks.push_back(middle);
  chunks.emplace_back(second.begin() + 3, second.end());
  return chunks;
}

TEST(FrameTaker, BothCoresHandTheSameFramesThroughTheOneContract) {
  const Bytes firstPacket = {0x55, 0x00, 0x20, 0x01, 0x00, 0x00, 0xC0, 0xDB, 0x01};
  const Bytes secondPacket = {0x86, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  const Bytes first = FrameOf(firstPacket);
  const Bytes second = FrameOf(secondPacket);
  const std::vector<Bytes> chunks = Chunks(first, second);

  gang::DeviceChannel channel;
  channel.Number = 5;
  Recorder gangTaker;
  for (const Bytes& chunk : chunks) gang::ReceiveChunk(channel, chunk, gangTaker);

  std::vector<std::uint8_t> wizardPacket(link::kPacketBufSize);
  upgrade::ReceivePath wizardPath(wizardPacket);
  Recorder wizardTaker;
  for (const Bytes& chunk : chunks) wizardPath.Receive(chunk, wizardTaker);

  // Raw frames: both 0xC0 included, the trailer not.
  const Bytes firstRaw(first.begin(), first.end() - link::kTrailerSize);
  const Bytes secondRaw(second.begin(), second.end() - link::kTrailerSize);
  const std::vector<std::pair<int, Bytes>> expectedGang{{5, firstRaw}, {5, secondRaw}};
  const std::vector<std::pair<int, Bytes>> expectedWizard{{1, firstRaw}, {1, secondRaw}};
  EXPECT_EQ(gangTaker.taken, expectedGang);
  EXPECT_EQ(wizardTaker.taken, expectedWizard);
  const std::vector<Bytes> expectedPackets{firstPacket, secondPacket};
  const std::vector<std::uint8_t> bothOk{link::kResultOk, link::kResultOk};
  EXPECT_EQ(gangTaker.packets, expectedPackets);
  EXPECT_EQ(wizardTaker.packets, expectedPackets);
  EXPECT_EQ(gangTaker.results, bothOk);
  EXPECT_EQ(wizardTaker.results, bothOk);
  for (const std::uint8_t* at : gangTaker.where) EXPECT_EQ(at, channel.PacketBuf.data());
  for (const std::uint8_t* at : wizardTaker.where) EXPECT_EQ(at, wizardPacket.data());
}

}  // namespace
}  // namespace velmir
