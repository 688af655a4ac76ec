// Both cores' receive paths hand their frames to the one frame-taker contract: the same
// stream gives the same raw frames, in order, each with the receiving channel's number, in a
// buffer the taker may decode in place.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "gang/channel/channel.h"
#include "gang/channel/receive_path.h"
#include "link/frame.h"
#include "link/frame_receiver.h"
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
  void TakeFrame(int channel, std::span<std::uint8_t> frame) override {
    taken.emplace_back(channel, Bytes(frame.begin(), frame.end()));
    where.push_back(frame.data());
    // Decoding in place is allowed: scribble over the frame to show nothing reads it later.
    for (std::uint8_t& byte : frame) byte = 0x00;
  }
  std::vector<std::pair<int, Bytes>> taken;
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
  const Bytes first = FrameOf({0x55, 0x00, 0x20, 0x01, 0x00, 0x00, 0xC0, 0xDB, 0x01});
  const Bytes second = FrameOf({0x86, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
  const std::vector<Bytes> chunks = Chunks(first, second);

  gang::DeviceChannel channel;
  channel.Number = 5;
  Recorder gangTaker;
  for (const Bytes& chunk : chunks) gang::ReceiveChunk(channel, chunk, gangTaker);

  upgrade::ReceivePath wizardPath;
  Recorder wizardTaker;
  for (const Bytes& chunk : chunks) wizardPath.Receive(chunk, wizardTaker);

  // Raw frames: both 0xC0 included, the trailer not.
  const Bytes firstRaw(first.begin(), first.end() - link::kTrailerSize);
  const Bytes secondRaw(second.begin(), second.end() - link::kTrailerSize);
  const std::vector<std::pair<int, Bytes>> expectedGang{{5, firstRaw}, {5, secondRaw}};
  const std::vector<std::pair<int, Bytes>> expectedWizard{{1, firstRaw}, {1, secondRaw}};
  EXPECT_EQ(gangTaker.taken, expectedGang);
  EXPECT_EQ(wizardTaker.taken, expectedWizard);
  // The gang channel's frames lie in its own frame buffer, which the dispatch decodes.
  for (const std::uint8_t* at : gangTaker.where) EXPECT_EQ(at, channel.FrameBuf.data());
}

}  // namespace
}  // namespace velmir
