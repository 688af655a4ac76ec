// The programs' receive path under load: a unit's byte stream of 4 KB data replies and
// 8-byte info frames, cut into chunks of up to 2048 bytes as the port delivers them, through
// the link's receive path (link/frame_receiver.h), which cuts and decodes every frame, and
// CheckReplyStatus.
//
// Counters:
//   bytes_per_second  stream bytes through the path (the line carries 90,909 bytes/s)
//   allocs_per_chunk  operator new calls inside the timed loop per chunk; must be 0
// The program exits 1 when a frame was lost, dropped or misjudged, or anything was allocated
// inside the timed loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <span>
#include <vector>

#include "bench/allocation_count.h"
#include "link/frame.h"
#include "link/frame_receiver.h"
#include "link/packet.h"
#include "link/serial_port.h"

namespace {

// Set when a benchmark's result is wrong; the program then exits non-zero.
bool g_failed = false;

void Fail(benchmark::State& state, const char* why) {
  std::fprintf(stderr, "link_bench: %s\n", why);
  state.SkipWithError(why);
  g_failed = true;
}

}  // namespace

namespace {

using velmir::link::CheckReplyStatus;
using velmir::link::EncodeFrame;

constexpr std::size_t kDataLen = 4096;
constexpr std::size_t kInfoFramesPerReply = 4;
constexpr std::size_t kReplies = 256;  // about 1 MiB of stream
constexpr std::size_t kShortestDispatched = 8;

void AppendFrame(std::vector<std::uint8_t>& stream, std::span<const std::uint8_t> packet) {
  std::vector<std::uint8_t> frame(velmir::link::MaxFrameSize(packet.size()));
  frame.resize(EncodeFrame(packet, frame));
  stream.insert(stream.end(), frame.begin(), frame.end());
}

// Data replies carry every byte value, so 0xC0 and 0xDB escapes occur throughout.
std::vector<std::uint8_t> MakeStream() {
  std::mt19937 rng(91);
  std::vector<std::uint8_t> stream;
  std::vector<std::uint8_t> reply(velmir::link::kHeaderSize + kDataLen +
                                  velmir::link::kCheckWordSize);
  for (std::size_t r = 0; r < kReplies; ++r) {
    reply[0] = 0x35;
    velmir::link::PutU16(reply, velmir::link::kOffParam, static_cast<std::uint16_t>(r));
    reply[3] = reply[4] = reply[5] = 0;
    velmir::link::PutU16(reply, velmir::link::kOffDataLen, kDataLen);
    for (std::size_t k = 0; k < kDataLen; ++k) {
      reply[velmir::link::kOffData + k] =
          k < 256 ? static_cast<std::uint8_t>(k) : static_cast<std::uint8_t>(rng());
    }
    const std::size_t body = reply.size() - velmir::link::kCheckWordSize;
    velmir::link::PutU16(reply, body, velmir::link::PacketCrc16(std::span(reply).first(body)));
    AppendFrame(stream, reply);
    for (std::size_t i = 0; i < kInfoFramesPerReply; ++i) {
      const std::uint8_t info[8] = {0x5C, static_cast<std::uint8_t>(i), 1, 0, 0xC0, 0,
                                    0x10, static_cast<std::uint8_t>(r)};
      AppendFrame(stream, info);
    }
  }
  return stream;
}

std::vector<std::size_t> MakeChunks(std::size_t total, std::size_t limit) {
  std::mt19937 rng(2048);
  std::vector<std::size_t> chunks;
  while (total > 0) {
    const std::size_t len = std::min<std::size_t>(total, 1 + rng() % limit);
    chunks.push_back(len);
    total -= len;
  }
  return chunks;
}

// One channel as the programs keep it: fixed buffers, the link's receive path, and a sink
// that judges every decoded frame as the reply dispatcher does.
class Channel : public velmir::link::FrameSink {
 public:
  void Receive(std::span<const std::uint8_t> chunk) { receiver_.Feed(chunk, *this); }
  std::size_t Pending() const { return receiver_.Pending().size(); }

  std::size_t goodReplies = 0;
  std::size_t infoFrames = 0;
  std::size_t otherFrames = 0;
  std::size_t droppedBytes = 0;

 private:
  void TakeFrame(const velmir::link::ReceivedFrame& frame) override {
    if (frame.result != velmir::link::kResultOk) {
      ++otherFrames;
      return;
    }
    const std::uint8_t status = CheckReplyStatus(frame.packet);
    if (status == velmir::link::kResultOk) {
      ++goodReplies;
    } else if (frame.packet.size() == 8 && status == velmir::link::kResultBadFrame) {
      ++infoFrames;  // info packets carry no check word
    } else {
      ++otherFrames;
    }
  }
  void InputDropped(std::size_t bytes) override { droppedBytes += bytes; }

  std::array<std::uint8_t, velmir::link::kRxBufSize> rxBuf_;
  std::array<std::uint8_t, velmir::link::kPacketBufSize> packetBuf_;
  velmir::link::FrameReceiver receiver_{{rxBuf_, packetBuf_, kShortestDispatched}};
};

void BM_ReceivePath(benchmark::State& state) {
  const std::vector<std::uint8_t> stream = MakeStream();
  const std::vector<std::size_t> chunks =
      MakeChunks(stream.size(), static_cast<std::size_t>(state.range(0)));
  auto channel = std::make_unique<Channel>();

  const std::size_t allocationsBefore = velmir::bench::Allocations();
  for (auto _ : state) {
    const std::uint8_t* at = stream.data();
    for (std::size_t len : chunks) {
      channel->Receive(std::span(at, len));
      at += len;
    }
    benchmark::ClobberMemory();
  }
  const std::size_t allocations = velmir::bench::Allocations() - allocationsBefore;

  const auto iterations = static_cast<std::size_t>(state.iterations());
  if (channel->goodReplies != kReplies * iterations ||
      channel->infoFrames != kReplies * kInfoFramesPerReply * iterations ||
      channel->otherFrames != 0 || channel->droppedBytes != 0 ||
      channel->Pending() > velmir::link::kTrailerSize) {
    Fail(state, "the receive path lost, dropped or misjudged frames");
    return;
  }
  if (allocations != 0) {
    Fail(state, "the receive path allocated memory while receiving");
    return;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(stream.size() * iterations));
  state.counters["allocs_per_chunk"] =
      static_cast<double>(allocations) / static_cast<double>(chunks.size() * iterations);
  state.counters["line_rate_x"] = benchmark::Counter(
      static_cast<double>(stream.size() * iterations) / 90909.0, benchmark::Counter::kIsRate);
  state.counters["chunks"] = static_cast<double>(chunks.size());
}

// 2048 is the port's largest chunk; 64 shows the cost of rescanning a frame that arrives
// in many small pieces.
BENCHMARK(BM_ReceivePath)->Arg(velmir::link::kMaxChunk)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return g_failed ? 1 : 0;
}
