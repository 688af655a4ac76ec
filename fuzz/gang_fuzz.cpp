// The gang programmer's core with eight channels, each wired to a simulated unit, while the
// input decides what happens on the lines: the operator's clicks (Download, Program, Read
// Chip, monitoring, device search), time, and every chunk that reaches a channel. Replies of
// the units can be passed on, cut, bit-flipped, dropped or replaced by arbitrary bytes, so
// reply handling and the info packets of off-line production see both real traffic and
// anything else.
//
// Invariants, checked after every step:
//  - no crash, no sanitizer report;
//  - a channel's OK and NG counts and the totals never decrease;
//  - a channel never reports "Operation Success!" before it has been given at least as many
//    frames since the operation began as the core has written requests to it (counted by
//    their closing 0xC0: a chunk may carry several replies): success without the replies it
//    needs would be a job reported done that the unit never took.
//
// Input: a sequence of steps, each an opcode byte and its operands (see Step()).
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "gang/chips/chip_catalogue.h"
#include "gang/gang_core.h"
#include "gang/shell/shell.h"
#include "link/serial_port.h"
#include "sim/samples.h"
#include "sim/unit.h"

namespace {

namespace fs = std::filesystem;
using velmir::gang::kChannelCount;

fs::path g_dir;
// GANG_FUZZ_STATS=1 prints, per input, how far it got: a seed that never reaches a success or
// a finished chip checks less than it seems to.
std::uint64_t g_successes = 0;

using velmir::fuzz::Input;

// A channel's port: what the core writes goes to its unit; what reaches the core is the
// harness's choice.
class WiredPort final : public velmir::link::SerialPort {
 public:
  void Open() override { open_ = true; }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  bool Write(std::span<const std::uint8_t> bytes) override {
    if (!open_ || bytes.empty()) return false;
    ++writes;
    toUnit.emplace_back(bytes.begin(), bytes.end());
    return true;
  }
  void Deliver(std::span<const std::uint8_t> chunk) {
    if (!open_ || chunk.empty() || !OnReceiveData) return;
    chunk = chunk.first(std::min(chunk.size(), velmir::link::kMaxChunk));
    frameEnds += static_cast<std::uint64_t>(std::count(chunk.begin(), chunk.end(), 0xC0));
    OnReceiveData(chunk);
  }

  std::deque<std::vector<std::uint8_t>> toUnit;
  std::uint64_t writes = 0;
  std::uint64_t frameEnds = 0;  // 0xC0 bytes delivered: no more frames than these

 private:
  bool open_ = false;
};

// A unit's output, held until the harness passes it on.
class HeldOutput final : public velmir::sim::UnitOutput {
 public:
  void Send(std::span<const std::uint8_t> bytes) override {
    if (held.size() < 64) held.emplace_back(bytes.begin(), bytes.end());
  }
  void Unplug() override { unplugged = true; }
  std::deque<std::vector<std::uint8_t>> held;
  bool unplugged = false;
};

// A unit owned by value: nothing derives from it here.
struct WiredUnit final : velmir::sim::Unit {
  using Unit::Unit;
};

struct Box {
  std::function<void()> onClosed;
};

class FuzzShell final : public velmir::gang::Shell {
 public:
  void PaneLineAdded(std::string_view line) override {
    constexpr std::string_view kSuccess = "Operation Success!";
    if (line.size() < kSuccess.size() || line.substr(line.size() - kSuccess.size()) != kSuccess) {
      return;
    }
    const std::size_t at = line.find(" Device ");
    if (at == std::string_view::npos || at + 8 >= line.size()) return;
    const int channel = line[at + 8] - '0';
    if (channel >= 1 && channel <= kChannelCount && onSuccess) onSuccess(channel);
  }
  void PaneCleared() override {}
  void InfoPanelChanged(std::string_view) override {}
  void GaugeChanged(int, const velmir::gang::GaugeView&) override {}
  void PortBoxChanged(const velmir::gang::PortBox&) override {}
  void ImageViewChanged(std::uint32_t) override {}
  void ChipSettingPageShown() override {}
  void ShowMessageBox(velmir::gang::BoxKind, std::string_view,
                      std::function<void()> onClosed) override {
    if (boxes.size() < 256) boxes.push_back({std::move(onClosed)});
  }
  velmir::gang::DateTimeTexts DateTimeNow() override { return {"12/15/26", "10:00:00"}; }
  std::string IsoTimeNow() override { return "2026-12-15T10:00:00+00:00"; }
  std::vector<velmir::link::ListedPort> ListSerialPorts(velmir::link::PortListNotes&) override {
    std::vector<velmir::link::ListedPort> ports;
    for (int n = 1; n <= kChannelCount; ++n) ports.push_back({"fz" + std::to_string(n), {}, {}});
    return ports;
  }

  // Closes the boxes as an operator would, from the event loop.
  void CloseBoxes() {
    for (int guard = 0; guard < 512 && !boxes.empty(); ++guard) {
      Box box = std::move(boxes.front());
      boxes.pop_front();
      if (box.onClosed) box.onClosed();
    }
  }

  std::function<void(int)> onSuccess;
  std::deque<Box> boxes;
};

class Rig {
 public:
  Rig() {
    std::array<velmir::link::SerialPort*, kChannelCount> ports{};
    for (int i = 0; i < kChannelCount; ++i) {
      ports[static_cast<std::size_t>(i)] = &ports_[static_cast<std::size_t>(i)];
      velmir::sim::UnitConfig config;
      config.cycleMs = 100;
      config.seed = static_cast<std::uint64_t>(i + 1);
      config.failRate = 0.2;
      units_[static_cast<std::size_t>(i)].emplace(config, outputs_[static_cast<std::size_t>(i)]);
    }
    shell_.onSuccess = [this](int channel) { CheckSuccess(channel); };
    core_ = std::make_unique<velmir::gang::GangCore>(shell_, ports);
  }

  void Start() {
    core_->Start(g_dir.string());
    for (int k = 0; k < 8; ++k) Advance(10, true);
    std::size_t series = 0;
    for (std::size_t s = 0; s < velmir::gang::kSeriesTable.size(); ++s) {
      for (std::string_view name : velmir::gang::SeriesChipNames(s)) {
        if (name == "MT5725xx") series = s;
      }
    }
    core_->ChooseChip(series, "MT5725xx");
    core_->LoadAppImage(g_dir / "sample_app_16k.hex");
    shell_.CloseBoxes();
    Snapshot();
  }

  void Step(Input& in) {
    const std::uint8_t op = in.Byte();
    const std::size_t c = op % kChannelCount;
    WiredPort& port = ports_[c];
    HeldOutput& out = outputs_[c];
    switch ((op >> 3) % 12) {
      case 0:  // the unit's next piece, as sent
      case 1:
        if (!out.held.empty()) {
          port.Deliver(out.held.front());
          out.held.pop_front();
        }
        break;
      case 2: {  // the unit's next piece with one byte changed
        if (out.held.empty()) break;
        std::vector<std::uint8_t> piece = out.held.front();
        out.held.pop_front();
        const std::uint8_t where = in.Byte();
        piece[where % piece.size()] ^= static_cast<std::uint8_t>(in.Byte() | 1);
        port.Deliver(piece);
        break;
      }
      case 3: {  // the unit's next piece cut in two
        if (out.held.empty()) break;
        const std::vector<std::uint8_t> piece = out.held.front();
        out.held.pop_front();
        const std::size_t cut = in.Byte() % piece.size();
        port.Deliver(std::span(piece).first(cut));
        port.Deliver(std::span(piece).subspan(cut));
        break;
      }
      case 4:  // the unit's next piece lost
        if (!out.held.empty()) out.held.pop_front();
        break;
      case 5: {  // arbitrary bytes
        const std::span<const std::uint8_t> chunk = in.Take(1 + in.Byte());
        port.Deliver(chunk);
        break;
      }
      case 6:  // time
        Advance(10 * (1 + in.Byte() % 16), in.Byte() % 4 != 0);
        break;
      case 7:
        BeginOperation();
        core_->Download(form_);
        break;
      case 8:
        BeginOperation();
        core_->Program(form_);
        break;
      case 9:
        BeginOperation();
        switch (in.Byte() % 3) {
          case 0:
            core_->ReadChip(form_);
            break;
          case 1:
            core_->StartMonitoring();
            break;
          default:
            core_->SearchDevices();
            break;
        }
        break;
      case 10:
        if (port.OnRequestHangup) port.OnRequestHangup();
        break;
      default:
        if (port.OnReceiveError) port.OnReceiveError(in.Byte());
        break;
    }
    shell_.CloseBoxes();
    CheckCounts();
  }

  long long Finished() const { return totalOk_ + totalNg_; }

 private:
  // Simulated time passes: the units send what has become due, the core's timer ticks.
  // pass: the units' output goes to the core as sent.
  void Advance(int ms, bool pass) {
    for (int t = 0; t < ms; t += 10) {
      now_ += std::chrono::milliseconds(10);
      for (std::size_t i = 0; i < kChannelCount; ++i) {
        while (!ports_[i].toUnit.empty()) {
          units_[i]->Feed(ports_[i].toUnit.front(), now_);
          ports_[i].toUnit.pop_front();
        }
        units_[i]->Tick(now_);
        while (pass && !outputs_[i].held.empty()) {
          ports_[i].Deliver(outputs_[i].held.front());
          outputs_[i].held.pop_front();
        }
      }
      core_->Tick();
      shell_.CloseBoxes();
    }
  }

  void BeginOperation() {
    for (std::size_t i = 0; i < kChannelCount; ++i) {
      writesAtStart_[i] = ports_[i].writes;
      frameEndsAtStart_[i] = ports_[i].frameEnds;
    }
  }

  void CheckSuccess(int channel) {
    const auto i = static_cast<std::size_t>(channel - 1);
    ++g_successes;
    FUZZ_CHECK(ports_[i].frameEnds - frameEndsAtStart_[i] >= ports_[i].writes - writesAtStart_[i]);
  }

  void Snapshot() {
    for (int n = 1; n <= kChannelCount; ++n) {
      ok_[static_cast<std::size_t>(n - 1)] = core_->Channel(n).OkCount;
      ng_[static_cast<std::size_t>(n - 1)] = core_->Channel(n).NgCount;
    }
  }

  void CheckCounts() {
    long long ok = 0;
    long long ng = 0;
    for (int n = 1; n <= kChannelCount; ++n) {
      const auto i = static_cast<std::size_t>(n - 1);
      const velmir::gang::ChannelView& channel = core_->Channel(n);
      FUZZ_CHECK(channel.OkCount >= ok_[i] && channel.NgCount >= ng_[i]);
      ok += channel.OkCount;
      ng += channel.NgCount;
    }
    FUZZ_CHECK(ok >= totalOk_ && ng >= totalNg_);
    totalOk_ = ok;
    totalNg_ = ng;
    Snapshot();
  }

  FuzzShell shell_;
  std::array<WiredPort, kChannelCount> ports_;
  std::array<HeldOutput, kChannelCount> outputs_;
  std::array<std::optional<WiredUnit>, kChannelCount> units_;
  std::unique_ptr<velmir::gang::GangCore> core_;
  velmir::gang::FormOptions form_;
  velmir::sim::SimTime now_{0};
  std::array<std::uint64_t, kChannelCount> writesAtStart_{};
  std::array<std::uint64_t, kChannelCount> frameEndsAtStart_{};
  std::array<std::int32_t, kChannelCount> ok_{};
  std::array<std::int32_t, kChannelCount> ng_{};
  long long totalOk_ = 0;
  long long totalNg_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In memory where there is a tmpfs for it: the production record syncs to disk.
  char folder[] = "/dev/shm/velmir-gang-fuzz-XXXXXX";
  char fallback[] = "/tmp/velmir-gang-fuzz-XXXXXX";
  char* made = ::mkdtemp(folder);
  if (made == nullptr) made = ::mkdtemp(fallback);
  if (made == nullptr) std::abort();
  g_dir = made;
  std::string error;
  if (!velmir::sim::WriteSamples(g_dir, error)) {
    std::fprintf(stderr, "cannot write the samples: %s\n", error.c_str());
    std::abort();
  }
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(g_dir, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 20000) return -1;  // a few thousand steps say all a longer input would
  // The production record of the last input would grow without end.
  std::error_code ignored;
  for (const fs::directory_entry& entry : fs::directory_iterator(g_dir, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("Production_", 0) == 0 || name.rfind("DURo_", 0) == 0) {
      fs::remove(entry.path(), ignored);
    }
  }
  Rig rig;
  rig.Start();
  Input in(data, size);
  g_successes = 0;
  for (int steps = 0; steps < 1000 && !in.Empty(); ++steps) rig.Step(in);
  if (std::getenv("GANG_FUZZ_STATS") != nullptr) {
    std::fprintf(stderr, "gang_fuzz: %llu successes checked, %lld chips finished\n",
                 static_cast<unsigned long long>(g_successes), rig.Finished());
  }
  return 0;
}
