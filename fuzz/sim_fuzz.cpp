// The simulated unit's request handlers: a sim::Unit (with the firmware's own handler table)
// fed requests that are well framed and carry a right check word but whatever command,
// parameter, attributes, length and data the input says, mixed with raw chunks, the identify
// request and the passing of time (so off-line production runs between them).
//
// Invariants: no crash, no sanitizer report; the unit's output fits its buffers; every piece
// it sends without line faults holds a complete frame; the counters it keeps never go back.
//
// Input: a sequence of steps, each an opcode byte and its operands (see Step()).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "link/frame.h"
#include "link/identify.h"
#include "link/packet.h"
#include "link/send.h"
#include "link/unit_protocol.h"
#include "sim/unit.h"

namespace {

using namespace velmir;

// The commands the programs send, and a few they never do.
constexpr std::array<std::uint8_t, 12> kCommands = {link::kCmdDownloadStart,
                                                    link::kCmdWriteBlock,
                                                    link::kCmdProgramBoot,
                                                    link::kCmdProgramBlock,
                                                    link::kCmdReadBlock,
                                                    link::kCmdStartOffline,
                                                    link::kCmdEndProgram,
                                                    link::kCmdFwBlock,
                                                    link::kCmdFwVerify,
                                                    0x00,
                                                    0xFF,
                                                    0x35};

using velmir::fuzz::Input;

class CheckedOutput final : public sim::UnitOutput {
 public:
  void Send(std::span<const std::uint8_t> bytes) override {
    FUZZ_CHECK(!bytes.empty() && bytes.size() <= 64 * 1024);
    FUZZ_CHECK(link::HasCompleteFrame(bytes));
    ++pieces;
  }
  void Unplug() override { unplugged = true; }
  std::uint64_t pieces = 0;
  bool unplugged = false;
};

// A unit owned by value: nothing derives from it here.
struct FuzzedUnit final : sim::Unit {
  using Unit::Unit;
};

class Rig {
 public:
  explicit Rig(std::uint8_t flavour) : unit_(Config(flavour), output_) {}

  void Step(Input& in) {
    switch (in.Byte() % 6) {
      case 0:
      case 1:
      case 2:
        Request(in);
        break;
      case 3: {
        const std::span<const std::uint8_t> chunk = in.Take(1 + in.Byte());
        unit_.Feed(chunk, now_);
        break;
      }
      case 4:
        unit_.Feed(link::kIdentifyRequest, now_);
        break;
      default:
        now_ += std::chrono::milliseconds(1 + in.Byte() * 4);
        unit_.Tick(now_);
        break;
    }
    const std::uint64_t in_ = unit_.State().counters.framesIn;
    FUZZ_CHECK(in_ >= framesIn_);
    framesIn_ = in_;
  }

 private:
  static sim::UnitConfig Config(std::uint8_t flavour) {
    sim::UnitConfig config;
    config.cycleMs = 5;
    config.failRate = (flavour & 1) ? 0.3 : 0.0;
    config.quantityLimit = flavour & 2 ? 3 : 0;
    if (flavour & 4) config.chipContent.assign(1 + flavour, static_cast<std::uint8_t>(flavour));
    return config;
  }

  // A request as the programs frame it: header, data, check word.
  void Request(Input& in) {
    std::array<std::uint8_t, link::kPacketBufSize> packet{};
    std::array<std::uint8_t, link::kTxFrameBufSize> frame{};
    packet[link::kOffCommand] = kCommands[in.Byte() % kCommands.size()];
    link::PutU16(packet, link::kOffParam, in.Word());
    packet[link::kOffAttr] = in.Byte();
    packet[4] = in.Byte();
    packet[5] = in.Byte();
    // Usually the length the data has; sometimes a length that lies.
    const std::uint8_t lengthKind = in.Byte();
    const std::size_t dataLen = std::min<std::size_t>(in.Word() % 4200, link::kLargestRequest - 10);
    const std::span<const std::uint8_t> data = in.Take(dataLen);
    std::copy(data.begin(), data.end(), packet.begin() + link::kOffData);
    const std::size_t len = link::kHeaderSize + dataLen;
    link::PutU16(packet, link::kOffDataLen,
                 lengthKind % 8 == 0 ? static_cast<std::uint16_t>(lengthKind << 4)
                                     : static_cast<std::uint16_t>(dataLen));
    const std::size_t frameLen = link::EncodeRequest(packet, len, frame);
    if (frameLen == 0) return;
    // Delivered whole, or in two chunks as a line may cut it.
    const std::size_t cut = lengthKind % 3 == 0 ? frameLen / 2 : frameLen;
    unit_.Feed(std::span(frame).first(cut), now_);
    if (cut < frameLen) unit_.Feed(std::span(frame).subspan(cut, frameLen - cut), now_);
  }

  CheckedOutput output_;
  FuzzedUnit unit_;
  sim::SimTime now_{0};
  std::uint64_t framesIn_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 40000) return -1;
  Rig rig(data[0]);
  Input in(data + 1, size - 1);
  for (int steps = 0; steps < 4000 && !in.Empty(); ++steps) rig.Step(in);
  return 0;
}
