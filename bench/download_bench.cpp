// Wire efficiency and CPU cost of an eight-unit Download, through the gang programmer's own
// core and ports (no Qt: link/posix TtyPort and PollLoop), against velmir-sim --pace, which
// carries every byte at 1,000,000 baud 8N2 (11 µs a byte) in each direction of each line.
//
//   download_bench [--sim PATH] [--units N] [--kb 64|32|16|...] [--keep]
//
// The job: MT5815xx, an application image of KB kilobytes of pseudo-random bytes and the
// chip's bootloader. Measured from the click to the moment the last unit's job is stored
// (its "Operation Success!" and the off-line request behind it):
//  - elapsed time, against the wire time: for each unit the bytes actually written to and
//    read from its line during that time, times 11 µs (the protocol waits for each reply, so
//    a unit's requests and replies never share the wire); the largest unit's figure counts,
//    as the units run side by side on lines of their own;
//  - this process's CPU time (getrusage, user + system) against the elapsed time;
//  - where the rest goes: per round trip, the time from handing a request to the port until
//    its reply is complete, less both frames' wire time (line and bridge latency), and the
//    time from a complete reply to the next request (this process's own handling).
//
// Exits 1 when the download fails on any unit, when a unit's stored job differs from the
// image and bootloader sent (the simulator's dump is compared), or when the set-up fails;
// 0 otherwise, whatever the figures (they are for the reader: docs/performance.md).
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "gang/gang_core.h"
#include "gang/shell/shell.h"
#include "link/port_listing.h"
#include "link/posix/poll_loop.h"
#include "link/posix/tty_port.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

constexpr double kByteSeconds = 11e-6;  // 1,000,000 baud, 8 data bits, 2 stop bits

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "download_bench: %s\n", what.c_str());
  std::exit(1);
}

// A unit's line as the core sees it: the product's port, with every byte and its time
// counted on the way through.
class CountingPort final : public velmir::link::SerialPort {
 public:
  explicit CountingPort(velmir::link::posix::TtyPort& inner) : inner_(inner) {
    inner_.OnReceiveData = [this](std::span<const std::uint8_t> chunk) {
      if (counting) {
        rxBytes += chunk.size();
        lastRx = Clock::now();
      }
      if (OnReceiveData) OnReceiveData(chunk);
    };
    inner_.OnReceiveError = [this](std::uint32_t mask) {
      ++lineErrors;
      if (OnReceiveError) OnReceiveError(mask);
    };
    inner_.OnRequestHangup = [this] {
      hungUp = true;
      if (OnRequestHangup) OnRequestHangup();
    };
  }

  void Open() override {
    inner_.SetCommName(CommName());
    inner_.Open();
  }
  void Close() override { inner_.Close(); }
  bool IsOpen() const override { return inner_.IsOpen(); }
  bool Write(std::span<const std::uint8_t> bytes) override {
    if (counting) {
      const Clock::time_point now = Clock::now();
      if (writes > 0) {
        // The previous request's reply is complete (the last chunk before this write).
        roundTrip += lastRx - lastWrite;
        wireOfRoundTrips += (lastWriteBytes + (rxBytes - rxAtLastWrite)) * kByteSeconds;
        handling += now - lastRx;
      }
      ++writes;
      txBytes += bytes.size();
      lastWrite = now;
      lastWriteBytes = bytes.size();
      rxAtLastWrite = rxBytes;
    }
    return inner_.Write(bytes);
  }

  bool counting = false;
  std::size_t txBytes = 0;
  std::size_t rxBytes = 0;
  std::size_t writes = 0;
  std::size_t lineErrors = 0;
  bool hungUp = false;
  Clock::time_point lastWrite;
  Clock::time_point lastRx;
  std::size_t lastWriteBytes = 0;
  std::size_t rxAtLastWrite = 0;
  Clock::duration roundTrip{};  // request handed over until its reply was in
  double wireOfRoundTrips = 0;  // what those round trips needed on the wire
  Clock::duration handling{};   // reply in until the next request handed over

 private:
  velmir::link::posix::TtyPort& inner_;
};

// The window's part, without a window: pane lines and boxes are kept for the verdict.
class BenchShell final : public velmir::gang::Shell {
 public:
  void PaneLineAdded(std::string_view line) override {
    lines.emplace_back(line);
    if (verbose) std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
  }
  void PaneCleared() override { lines.clear(); }
  void InfoPanelChanged(std::string_view) override {}
  void GaugeChanged(int, const velmir::gang::GaugeView&) override {}
  void PortBoxChanged(const velmir::gang::PortBox&) override {}
  void ImageViewChanged(std::uint32_t) override {}
  void ChipSettingPageShown() override {}
  void ShowMessageBox(velmir::gang::BoxKind, std::string_view text,
                      std::function<void()> onClosed) override {
    boxes.emplace_back(text);
    if (onClosed) onClosed();
  }
  velmir::gang::DateTimeTexts DateTimeNow() override { return {"2000-01-01", "00:00:00"}; }
  std::vector<velmir::link::ListedPort> ListSerialPorts(
      velmir::link::PortListNotes& notes) override {
    return velmir::link::ListSerialPorts(&notes);
  }

  std::size_t Count(const std::string& part) const {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
      return l.find(part) != std::string::npos;
    }));
  }

  bool verbose = false;
  std::vector<std::string> lines;
  std::vector<std::string> boxes;
};

Bytes ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& file, const Bytes& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail("cannot write " + file.string());
}

// Starts the simulator with args; its standard output comes back through *out.
pid_t Spawn(const std::string& sim, const std::vector<std::string>& args, int* out) {
  int pipeFds[2];
  if (out != nullptr && pipe2(pipeFds, O_CLOEXEC) != 0)
    Fail("pipe: " + std::string(strerror(errno)));
  const pid_t pid = fork();
  if (pid < 0) Fail("fork: " + std::string(strerror(errno)));
  if (pid == 0) {
    if (out != nullptr) dup2(pipeFds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(sim.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(sim.c_str(), argv.data());
    std::fprintf(stderr, "download_bench: cannot run %s: %s\n", sim.c_str(), strerror(errno));
    _exit(127);
  }
  if (out != nullptr) {
    close(pipeFds[1]);
    *out = pipeFds[0];
  }
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  std::string sim = (fs::canonical("/proc/self/exe").parent_path() / "velmir-sim").string();
  int units = 8;
  int kb = 64;
  bool keep = false;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Fail(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--sim") {
      sim = value();
    } else if (arg == "--units") {
      units = std::stoi(value());
    } else if (arg == "--kb") {
      kb = std::stoi(value());
    } else if (arg == "--keep") {
      keep = true;
    } else if (arg == "--verbose") {
      verbose = true;
    } else if (arg.rfind("--benchmark", 0) == 0) {
      // scripts/bench.sh passes Google Benchmark's options to every program: not ours.
    } else {
      Fail("unknown argument " + arg +
           "\nusage: download_bench [--sim PATH] [--units N] [--kb K] [--keep] [--verbose]");
    }
  }
  if (units < 1 || units > velmir::gang::kChannelCount) Fail("--units must be 1 to 8");
  if (kb < 4 || kb > 64 || kb % 4 != 0) Fail("--kb must be a multiple of 4 from 4 to 64");

  // A folder of our own: the port table (XDG_RUNTIME_DIR), the start folder with the
  // bootloader files, the image and the simulator's dump.
  char dirTemplate[] = "/tmp/download_bench.XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) Fail("mkdtemp: " + std::string(strerror(errno)));
  const fs::path dir = dirTemplate;
  const fs::path runtime = dir / "run";
  const fs::path start = dir / "start";
  const fs::path dump = dir / "dump";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  if (WaitExit(Spawn(sim, {"--write-samples", start.string()}, nullptr)) != 0) {
    Fail("velmir-sim --write-samples failed");
  }
  // The largest image the chip takes: 64 KB less the one byte that AppSizeLimit (0xFFFF)
  // leaves out; its last byte is not zero, so the image counts to its end.
  Bytes image(static_cast<std::size_t>(kb) * 1024 - (kb == 64 ? 1 : 0));
  std::mt19937 random(2026);
  for (std::uint8_t& b : image) b = static_cast<std::uint8_t>(random());
  image.back() = 0x5A;
  const fs::path imageFile = start / "bench_app.bin";
  WriteAll(imageFile, image);

  int simOut = -1;
  const pid_t simPid =
      Spawn(sim, {"--units", std::to_string(units), "--pace", "--dump", dump.string()}, &simOut);
  {
    std::string said;
    char buf[256];
    while (said.find("ready\n") == std::string::npos) {
      const ssize_t n = read(simOut, buf, sizeof buf);
      if (n <= 0) Fail("velmir-sim ended before it was ready: " + said);
      said.append(buf, static_cast<std::size_t>(n));
    }
  }

  BenchShell shell;
  shell.verbose = verbose;
  std::array<velmir::link::posix::TtyPort, velmir::gang::kChannelCount> ttys;
  std::vector<std::unique_ptr<CountingPort>> counted;
  std::array<velmir::link::SerialPort*, velmir::gang::kChannelCount> ports{};
  velmir::link::posix::PollLoop loop;
  for (std::size_t k = 0; k < ttys.size(); ++k) {
    counted.push_back(std::make_unique<CountingPort>(ttys[k]));
    ports[k] = counted.back().get();
    loop.Add(ttys[k]);
  }
  velmir::gang::GangCore core(shell, ports);
  loop.OnTick = [&] { core.Tick(); };
  auto runUntil = [&](const std::function<bool()>& done, double seconds) {
    const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(seconds));
    while (!done() && Clock::now() < end) loop.RunOnce(std::chrono::milliseconds(50));
    return done();
  };

  core.Start(start.string());
  if (!runUntil([&] { return shell.Count("Find Device : ") >= static_cast<std::size_t>(units); },
                10)) {
    Fail("the search found " + std::to_string(shell.Count("Find Device : ")) + " of " +
         std::to_string(units) + " units");
  }
  core.ChooseChip(1, "MT5815xx");
  core.LoadAppImage(imageFile);
  if (core.Image().ImageLoaded != 1 || core.Boot().BootLoaded != 1 || core.Chip().MemSizeKB != kb) {
    Fail("the chip, image or bootloader did not load (MemSizeKB " +
         std::to_string(core.Chip().MemSizeKB) + ")");
  }

  // ---- The measured Download ------------------------------------------------------------
  for (auto& port : counted) port->counting = true;
  const std::size_t linesBefore = shell.lines.size();
  const double cpu0 = CpuSeconds();
  const Clock::time_point t0 = Clock::now();
  core.Download(velmir::gang::FormOptions{});
  auto allDone = [&] {
    for (int n = 1; n <= units; ++n) {
      if (core.Channel(n).Busy) return false;
    }
    return true;
  };
  const bool finished = runUntil(allDone, 60);
  const Clock::time_point t1 = Clock::now();
  const double cpu1 = CpuSeconds();
  for (auto& port : counted) port->counting = false;

  std::size_t ok = 0;
  std::size_t failed = 0;
  for (std::size_t i = linesBefore; i < shell.lines.size(); ++i) {
    ok += shell.lines[i].find("Operation Success!") != std::string::npos;
    failed += shell.lines[i].find("Operation Failed!") != std::string::npos;
  }
  // Let the last off-line requests reach the units, then have the simulator dump and end.
  runUntil([] { return false; }, 0.2);
  kill(simPid, SIGTERM);
  const int simExit = WaitExit(simPid);

  bool good = finished && ok == static_cast<std::size_t>(units) && failed == 0 &&
              shell.boxes.empty() && simExit == 0;
  if (!good) {
    std::fprintf(stderr,
                 "download_bench: download failed: finished=%d success=%zu failed=%zu boxes=%zu "
                 "sim exit=%d\n",
                 finished, ok, failed, shell.boxes.size(), simExit);
    for (const std::string& box : shell.boxes) std::fprintf(stderr, "  box: %s\n", box.c_str());
  }
  const auto& boot = core.Boot().BootBuffer;
  for (int n = 1; n <= units && good; ++n) {
    const Bytes job = ReadAll(dump / ("unit" + std::to_string(n)) / "job.bin");
    const std::size_t appBytes = static_cast<std::size_t>(kb) * 1024;
    // The image as sent (the core zeroes what lies past the chip's limit) and the 4 KB
    // bootloader block behind it.
    const auto sent = std::span(core.Image().AppBuffer).first(appBytes);
    const auto bootSent = std::span(boot).first(4096);
    const bool same = job.size() >= appBytes + bootSent.size() &&
                      std::equal(image.begin(), image.end(), sent.begin()) &&
                      std::equal(sent.begin(), sent.end(), job.begin()) &&
                      std::equal(bootSent.begin(), bootSent.end(),
                                 job.begin() + static_cast<std::ptrdiff_t>(appBytes));
    const Bytes counters = ReadAll(dump / ("unit" + std::to_string(n)) / "counters.txt");
    const std::string text(counters.begin(), counters.end());
    if (!same || text.find("\njobs_ready=1\n") == std::string::npos ||
        text.find("\noffline_requests=1\n") == std::string::npos) {
      std::fprintf(stderr, "download_bench: unit %d did not store the job as sent:\n%s", n,
                   text.c_str());
      good = false;
    }
  }

  // ---- Figures ------------------------------------------------------------------------------
  const double elapsed = Seconds(t1 - t0);
  const double cpu = cpu1 - cpu0;
  double wire = 0;
  std::printf(
      "unit  tx bytes  rx bytes  wire s    round trips  latency ms/trip  handling us/reply\n");
  for (int n = 1; n <= units; ++n) {
    const CountingPort& p = *counted[static_cast<std::size_t>(n - 1)];
    const double unitWire = static_cast<double>(p.txBytes + p.rxBytes) * kByteSeconds;
    wire = std::max(wire, unitWire);
    const std::size_t trips = p.writes > 0 ? p.writes - 1 : 0;
    const double latency = trips ? (Seconds(p.roundTrip) - p.wireOfRoundTrips) / trips * 1e3 : 0;
    const double handling = trips ? Seconds(p.handling) / trips * 1e6 : 0;
    std::printf("%4d  %8zu  %8zu  %.4f  %11zu  %15.3f  %17.1f\n", n, p.txBytes, p.rxBytes, unitWire,
                trips, latency, handling);
    if (p.lineErrors != 0 || p.hungUp) good = false;
  }
  std::printf("image %d KB + bootloader on %d units, paced at 1,000,000 baud 8N2\n", kb, units);
  std::printf("elapsed %.4f s, wire time %.4f s (largest unit): %.3f x the wire time\n", elapsed,
              wire, elapsed / wire);
  std::printf("cpu %.4f s = %.2f%% of the elapsed time\n", cpu, 100.0 * cpu / elapsed);
  std::printf("result: %s\n", good ? "every unit stored the job" : "WRONG");

  if (!keep) fs::remove_all(dir);
  return good ? 0 : 1;
}
