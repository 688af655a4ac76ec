// The information pane over a whole shift, in the core (no window): what adding a line costs
// when the pane holds 1,000 lines and when it holds 1,000,000, how long writing a production
// log of 500,000 lines takes (the safe writer: new file, checked writes, fsync, rename), and
// how much memory two million lines take.
//
//   pane_bench [--dir DIR]     (the log is written into DIR, default the system's temp folder)
//
// A plain program: it measures phases with the steady clock and reads VmRSS from
// /proc/self/status. Exits 1 when a result is wrong: a line read back differs from the one
// added, or the log's bytes are not the pane's lines with CR LF.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/shift.h"
#include "gang/production/run_log.h"
#include "gang/shell/pane.h"
#include "gang/shell/shell.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using velmir::gang::Pane;

// A shell that shows nothing and always says the same time, so only the pane is measured.
class QuietShell final : public velmir::gang::Shell {
 public:
  void PaneLineAdded(std::string_view) override {}
  void PaneCleared() override {}
  void InfoPanelChanged(std::string_view) override {}
  void GaugeChanged(int, const velmir::gang::GaugeView&) override {}
  void PortBoxChanged(const velmir::gang::PortBox&) override {}
  void ImageViewChanged(std::uint32_t) override {}
  void ChipSettingPageShown() override {}
  void ShowMessageBox(velmir::gang::BoxKind, std::string_view, std::function<void()>) override {}
  velmir::gang::DateTimeTexts DateTimeNow() override { return {"2026-12-15", "10:31:12"}; }
  std::vector<velmir::link::ListedPort> ListSerialPorts(velmir::link::PortListNotes&) override {
    return {};
  }
};

void AddLine(Pane& pane, std::size_t i) {
  pane.AddDeviceLine(static_cast<int>(1 + i % 8),
                     velmir::bench::kShiftLines[i % std::size(velmir::bench::kShiftLines)]);
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Nanoseconds per line for a batch of 1,000 lines added to pane; median of `runs` batches.
double MedianBatchNs(Pane& pane, std::size_t& next, int runs) {
  std::vector<double> ns;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    for (int k = 0; k < 1000; ++k) AddLine(pane, next++);
    ns.push_back(Seconds(Clock::now() - start) * 1e9 / 1000);
  }
  std::sort(ns.begin(), ns.end());
  return ns[ns.size() / 2];
}

bool LinesReadBack(const Pane& pane) {
  QuietShell shell;
  Pane expected(shell);
  for (std::size_t i = 0; i < 1000; ++i) AddLine(expected, i);
  for (std::size_t i = 0; i < 1000; ++i) {
    if (pane.Line(i) != expected.Line(i)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = fs::temp_directory_path();
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--dir") dir = argv[++i];
  }
  bool ok = true;

  // Append cost near 1,000 lines: fresh panes filled to 1,000, then a timed batch.
  std::vector<double> small;
  for (int r = 0; r < 21; ++r) {
    QuietShell shell;
    Pane pane(shell);
    std::size_t next = 0;
    while (next < 1000) AddLine(pane, next++);
    small.push_back(MedianBatchNs(pane, next, 1));
  }
  std::sort(small.begin(), small.end());
  const double at1k = small[small.size() / 2];

  // Near 1,000,000 lines, and on to two million for the memory figure.
  const long rssBefore = velmir::bench::ResidentKb();
  QuietShell shell;
  Pane pane(shell);
  std::size_t next = 0;
  const auto fillStart = Clock::now();
  while (next < 1'000'000) AddLine(pane, next++);
  const double fillNs = Seconds(Clock::now() - fillStart) * 1e9 / 1e6;
  const double at1m = MedianBatchNs(pane, next, 21);
  while (next < 2'000'000) AddLine(pane, next++);
  const long rssAfter = velmir::bench::ResidentKb();
  ok = ok && pane.LineCount() == 2'000'000 && LinesReadBack(pane);
  std::size_t textBytes = 0;
  pane.ForEachLine([&textBytes](std::string_view line) { textBytes += line.size(); });

  std::printf("append, pane at 1,000 lines:      %8.1f ns/line (median of 21 batches of 1,000)\n",
              at1k);
  std::printf("append, pane at 1,000,000 lines:  %8.1f ns/line (median of 21 batches of 1,000)\n",
              at1m);
  std::printf("ratio 1,000,000 / 1,000:          %8.2f\n", at1m / at1k);
  std::printf("first million lines:              %8.1f ns/line on average\n", fillNs);
  std::printf("two million lines: %zu bytes of text, %zu bytes held, resident %+.1f MB\n",
              textBytes, pane.Lines().BytesHeld(), (rssAfter - rssBefore) / 1024.0);

  // The production log of 500,000 lines.
  QuietShell logShell;
  Pane log(logShell);
  for (std::size_t i = 0; i < 500'000; ++i) AddLine(log, i);
  const fs::path file = dir / ("pane_bench_" + std::to_string(::getpid()) + ".log");
  const auto writeStart = Clock::now();
  const std::string error = velmir::gang::WriteLogLines(file, log);
  const double writeSeconds = Seconds(Clock::now() - writeStart);
  if (!error.empty()) {
    std::fprintf(stderr, "pane_bench: %s\n", error.c_str());
    return 1;
  }
  std::string expected;
  log.ForEachLine([&expected](std::string_view line) {
    expected.append(line);
    expected.append("\r\n");
  });
  std::ifstream in(file, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(file);
  const bool logOk = written == expected;
  ok = ok && logOk;
  std::printf("production log, 500,000 lines (%zu bytes): %.3f s%s\n", written.size(), writeSeconds,
              logOk ? "" : "  WRONG CONTENT");

  if (!ok) std::fprintf(stderr, "pane_bench: a line or the log came back wrong\n");
  return ok ? 0 : 1;
}
