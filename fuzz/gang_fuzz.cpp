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
//
// One core serves every input. Building it (eight channels' buffers, the image buffer), choosing
// the chip and loading the image took most of each input's time, so an input instead starts
// where a station's operator starts over: fresh units on empty lines, then "Clear
// Information", "Refresh" and "Find" through the core's public events. The chip, the image and
// the counts stay, as they would at the station; the invariants take the counts as they find
// them. An input that fails alone (a crash input given as a file runs on a rig built for it)
// reproduces; one that needs the inputs before it shows in the log of the run that found it.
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

#include "files/safe_file.h"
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

// Simulated time is what an input costs: with eight units answering and producing, every
// 10 ms holds replies, info packets, record lines and pane lines. An input's first 1.5 s of
// time steps run the units: enough for a Download or a Program with its retries and a few
// off-line cycles of every unit (one each 400 ms); more live time repeated the same cycles and
// kept the rate of inputs below thirty a second. Later time steps pass in silence: the units
// stand still (they read and send nothing) while the core's clock runs, up to 25 s an input, so
// that the time-outs (5 s an operation phase, 20 s a chip read) are still reached, for the
// price of the core's ticks alone.
constexpr int kLiveTimeMs = 1500;
constexpr int kSilentTimeMs = 25000;
constexpr std::uint32_t kCycleMs = 400;
// An operator's clicks an input may make (Download, Program, Read Chip, monitoring, Find). Each
// Download and each start of monitoring first proves that the work folder takes the record (a
// file made, written and removed there), and an input of random steps clicked about eighty
// times: those checks took a third of the input's time, while a later click of the same kind
// on busy units starts nothing new. Sixteen leave room for every order of operations a seed
// holds and for clicks at any moment of an operation.
constexpr int kClicksPerInput = 16;
constexpr std::size_t kPaneLinesKept = 100000;

// Pieces of bytes in order, their buffers kept for the next pieces and inputs: a new vector
// per piece took fresh memory from the sanitizer's allocator every time, and its page faults
// cost more than the rest of the harness.
class PieceQueue {
 public:
  bool empty() const { return head_ == size_; }
  std::size_t size() const { return size_ - head_; }
  const std::vector<std::uint8_t>& front() const { return pieces_[head_]; }
  void pop_front() {
    if (++head_ == size_) head_ = size_ = 0;
  }
  void push_back(std::span<const std::uint8_t> bytes) {
    if (head_ > 0 && size_ == pieces_.size()) {
      std::rotate(pieces_.begin(), pieces_.begin() + static_cast<std::ptrdiff_t>(head_),
                  pieces_.end());
      size_ -= head_;
      head_ = 0;
    }
    if (size_ == pieces_.size()) pieces_.emplace_back();
    pieces_[size_++].assign(bytes.begin(), bytes.end());
  }
  void clear() { head_ = size_ = 0; }

 private:
  std::vector<std::vector<std::uint8_t>> pieces_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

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
    toUnit.push_back(bytes);
    return true;
  }
  void Deliver(std::span<const std::uint8_t> chunk) {
    if (!open_ || chunk.empty() || !OnReceiveData) return;
    chunk = chunk.first(std::min(chunk.size(), velmir::link::kMaxChunk));
    frameEnds += static_cast<std::uint64_t>(std::count(chunk.begin(), chunk.end(), 0xC0));
    OnReceiveData(chunk);
  }

  PieceQueue toUnit;
  std::uint64_t writes = 0;
  std::uint64_t frameEnds = 0;  // 0xC0 bytes delivered: no more frames than these

 private:
  bool open_ = false;
};

// A unit's output, held until the harness passes it on.
class HeldOutput final : public velmir::sim::UnitOutput {
 public:
  void Send(std::span<const std::uint8_t> bytes) override {
    if (held.size() < 64) held.push_back(bytes);
  }
  void Unplug() override { unplugged = true; }
  PieceQueue held;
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
    for (std::size_t i = 0; i < kChannelCount; ++i) ports[i] = &ports_[i];
    FreshUnits();
    shell_.onSuccess = [this](int channel) { CheckSuccess(channel); };
    core_ = std::make_unique<velmir::gang::GangCore>(shell_, ports);
  }

  // The next input starts here: new units on empty lines, the ports closed and the units found
  // again, as an operator does with Refresh and Find; Clear Information now and then. (Clearing
  // the pane for every input gave its first block back each time, and taking a new one cost
  // more than anything else an input did.)
  void StartOver() {
    FreshUnits();
    if (core_->PaneLines().LineCount() > kPaneLinesKept) core_->ClearPane();
    core_->RefreshDevices();
    core_->SearchDevices();
    for (int k = 0; k < 8; ++k) Advance(10, true);
    shell_.CloseBoxes();
    BeginOperation();
    CheckCounts();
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
    // An image of two blocks and a part: a Download sends the same kinds of requests as with
    // the 8 KB sample (a first, a middle and a last block), and the units check and the codec
    // frames a third of the bytes.
    core_->LoadAppImage(g_dir / "fuzz_app.hex");
    shell_.CloseBoxes();
    Snapshot();
  }

  long long finishedAtStart = 0;
  int clicksLeft = 0;    // the operator's clicks left to the input (kClicksPerInput)
  int liveLeftMs = 0;    // the input's time with running units still to pass (kLiveTimeMs)
  int silentLeftMs = 0;  // and its time in silence (kSilentTimeMs)

  void Step(Input& in) {
    const std::uint8_t op = in.Byte();
    const std::size_t c = op % kChannelCount;
    WiredPort& port = ports_[c];
    HeldOutput& out = outputs_[c];
    const int kind = (op >> 3) % 12;
    if (kind >= 7 && kind <= 9 && clicksLeft-- <= 0) return;  // the input's clicks are spent
    switch (kind) {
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
        TimeStep(10 * (1 + in.Byte() % 16), in.Byte() % 4 != 0);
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
  // An input's time step: with running units while its live time lasts, then in silence.
  void TimeStep(int ms, bool pass) {
    const int live = std::min(ms, liveLeftMs);
    liveLeftMs -= live;
    if (live > 0) Advance(live, pass);
    const int silent = std::min(ms - live, silentLeftMs);
    silentLeftMs -= silent;
    for (int t = 0; t < silent; t += 10) {
      now_ += std::chrono::milliseconds(10);
      core_->Tick();
      shell_.CloseBoxes();
    }
  }

  void FreshUnits() {
    for (std::size_t i = 0; i < kChannelCount; ++i) {
      ports_[i].toUnit.clear();
      ports_[i].writes = 0;
      ports_[i].frameEnds = 0;
      outputs_[i].held.clear();
      outputs_[i].unplugged = false;
      velmir::sim::UnitConfig config;
      config.cycleMs = kCycleMs;
      config.seed = static_cast<std::uint64_t>(i + 1);
      config.failRate = 0.2;
      units_[i].emplace(config, outputs_[i]);
    }
  }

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
  constexpr velmir::sim::AppSample kApp{"fuzz_app", "fuzzed chip", 2500};
  if (!velmir::sim::WriteSamples(g_dir, error) ||
      !(error = velmir::files::WriteWholeFile(
            g_dir / "fuzz_app.hex", velmir::sim::ToIntelHex(velmir::sim::AppSampleData(kApp), 0)))
           .empty()) {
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
  static std::unique_ptr<Rig> rig;
  if (!rig) {
    rig = std::make_unique<Rig>();
    rig->Start();
  } else {
    rig->StartOver();
  }
  rig->finishedAtStart = rig->Finished();
  rig->clicksLeft = kClicksPerInput;
  rig->liveLeftMs = kLiveTimeMs;
  rig->silentLeftMs = kSilentTimeMs;
  Input in(data, size);
  g_successes = 0;
  for (int steps = 0; steps < 1000 && !in.Empty(); ++steps) rig->Step(in);
  if (std::getenv("GANG_FUZZ_STATS") != nullptr) {
    std::fprintf(stderr, "gang_fuzz: %llu successes checked, %lld chips finished\n",
                 static_cast<unsigned long long>(g_successes),
                 rig->Finished() - rig->finishedAtStart);
  }
  return 0;
}
