// The receive cost where it is paid: pseudo-terminals fed at line rate in 64-byte chunks
// (eight at once by default), each read by the one port implementation (link/posix TtyPort),
// driven by the command line's PollLoop or by the windows' loop on Qt's event loop
// (link/qt QtPortLoop), and taken through the gang programmer's receive path to decoded,
// checked frames.
//
//   port_bench [--port posix|qt] [--seconds S] [--units N] [--chunk BYTES] [--no-count]
//
// A child process plays the units: every chunk period it writes the next chunk of each
// unit's stream (data replies of 4 to 4096 bytes, numbered, every byte value occurring) to
// the pseudo-terminal's other side. This process, alone, is measured over two phases of S
// seconds: first CPU time (getrusage), then system calls, counted by the kernel's syscall
// tracepoints through `perf stat -p` (no stop per call, so the process runs as it would), or
// by `strace -c -p` when perf cannot (strace stops the process at every call, which slows it
// and makes reads gather more per call). --no-count skips the count.
//
// Exits 1 when a frame is lost, damaged, judged wrong or out of order, when a unit hangs up
// or reports a line error, or when the port allocates while streaming under PollLoop.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/allocation_count.h"
#include "bench/syscall_count.h"
#include "gang/channel/channel.h"
#include "gang/channel/receive_path.h"
#include "link/frame.h"
#include "link/packet.h"
#include "link/port_table.h"
#include "link/posix/poll_loop.h"
#include "link/posix/tty_port.h"
#include "tests/support/pty_pair.h"

#ifdef VELMIR_BENCH_WITH_QT
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "link/qt/qt_port_loop.h"
#endif

namespace {

namespace fs = std::filesystem;
using namespace velmir;
using Clock = std::chrono::steady_clock;

constexpr double kLineBytesPerSecond = 1000000.0 / 11.0;  // 8N2: 11 bits a byte

struct Options {
  std::string port = "posix";
  double seconds = 5;
  int units = 8;
  std::size_t chunk = 64;
  bool strace = true;
};

// One unit's stream: numbered data replies, and where each frame ends.
struct Stream {
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> frameEnds;
};

Stream MakeStream() {
  std::mt19937 rng(7);
  Stream s;
  const std::size_t sizes[] = {4, 60, 500, 4096};
  std::vector<std::uint8_t> packet;
  std::vector<std::uint8_t> frame;
  for (std::uint16_t seq = 0; seq < 240; ++seq) {
    const std::size_t dataLen = sizes[seq % 4];
    packet.assign(link::kHeaderSize + dataLen + link::kCheckWordSize, 0);
    packet[0] = 0x35;
    link::PutU16(packet, link::kOffParam, seq);
    link::PutU16(packet, link::kOffDataLen, static_cast<std::uint16_t>(dataLen));
    for (std::size_t k = 0; k < dataLen; ++k) {
      packet[link::kOffData + k] = static_cast<std::uint8_t>(k < 256 ? k : rng());
    }
    const std::size_t body = packet.size() - link::kCheckWordSize;
    link::PutU16(packet, body, link::PacketCrc16(std::span(packet).first(body)));
    frame.resize(link::MaxFrameSize(packet.size()));
    frame.resize(link::EncodeFrame(packet, frame));
    s.bytes.insert(s.bytes.end(), frame.begin(), frame.end());
    // The frame is complete once its closing 0xC0 is in (the trailer may still be on its way).
    s.frameEnds.push_back(s.bytes.size() - link::kTrailerSize);
  }
  return s;
}

// Frames complete within the first n bytes of the endlessly repeated stream.
std::uint64_t FramesWithin(const Stream& s, std::uint64_t n) {
  const std::uint64_t cycles = n / s.bytes.size();
  const std::uint64_t rest = n % s.bytes.size();
  std::uint64_t frames = cycles * s.frameEnds.size();
  for (std::size_t end : s.frameEnds) frames += end <= rest ? 1 : 0;
  return frames;
}

// The units: writes every chunk period until SIGTERM, then reports the bytes written per
// unit on the pipe.
volatile sig_atomic_t g_stop = 0;

[[noreturn]] void Feed(const Options& o, const Stream& s, const std::vector<int>& masters,
                       int report) {
  ::signal(SIGTERM, [](int) { g_stop = 1; });
  std::vector<std::uint64_t> written(masters.size(), 0);
  std::uint64_t behind = 0;
  const auto period = std::chrono::nanoseconds(
      static_cast<std::int64_t>(1e9 * static_cast<double>(o.chunk) / kLineBytesPerSecond));
  timespec next{};
  ::clock_gettime(CLOCK_MONOTONIC, &next);
  while (!g_stop) {
    for (std::size_t u = 0; u < masters.size(); ++u) {
      std::size_t want = o.chunk;
      while (want > 0) {
        const std::size_t at = written[u] % s.bytes.size();
        const std::size_t n = std::min(want, s.bytes.size() - at);
        const ssize_t got = ::write(masters[u], s.bytes.data() + at, n);
        if (got <= 0) {
          ++behind;  // the reader lags: the line would have lost these bytes
          break;
        }
        written[u] += static_cast<std::uint64_t>(got);
        want -= static_cast<std::size_t>(got);
      }
    }
    next.tv_nsec += period.count();
    while (next.tv_nsec >= 1000000000L) {
      next.tv_nsec -= 1000000000L;
      ++next.tv_sec;
    }
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR && !g_stop) {
    }
  }
  written.push_back(behind);
  const auto size = static_cast<ssize_t>(written.size() * sizeof(std::uint64_t));
  const bool ok = ::write(report, written.data(), static_cast<std::size_t>(size)) == size;
  ::_exit(ok ? 0 : 1);
}

// One unit as the gang programmer sees it: its channel and what came out of it.
struct Unit : link::FrameTaker {
  gang::DeviceChannel channel;
  std::uint64_t frames = 0;
  std::uint64_t bad = 0;
  std::uint64_t reads = 0;
  std::uint64_t bytes = 0;
  std::uint64_t lineErrors = 0;
  int hangups = 0;
  std::uint16_t expected = 0;
  std::uint16_t cycle = 0;

  void TakeFrame(int, const link::ReceivedFrame& frame) override {
    const bool good = frame.result == link::kResultOk &&
                      link::CheckReplyStatus(frame.packet) == link::kResultOk &&
                      link::GetU16(frame.packet, link::kOffParam) == expected;
    if (!good) {
      ++bad;
      return;
    }
    ++frames;
    expected = static_cast<std::uint16_t>((expected + 1) % cycle);
  }
  void Receive(std::span<const std::uint8_t> chunk) {
    ++reads;
    bytes += chunk.size();
    gang::ReceiveChunk(channel, chunk, *this);
  }
};

double CpuSeconds() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(ru.ru_utime) + s(ru.ru_stime);
}

// Drives the chosen port implementation: runs its loop for a while.
class Driver {
 public:
  virtual ~Driver() = default;
  virtual void RunFor(double seconds) = 0;
  // Waits for the ports so far (one ppoll each), when the driver can tell; else 0.
  std::uint64_t waits = 0;
};

class PosixDriver : public Driver {
 public:
  PosixDriver(std::vector<std::unique_ptr<Unit>>& units, std::vector<std::string>& names) {
    for (std::size_t u = 0; u < units.size(); ++u) {
      auto port = std::make_unique<link::posix::TtyPort>();
      Bind(*port, *units[u], names[u]);
      loop_.Add(*port);
      ports_.push_back(std::move(port));
    }
    loop_.OnTick = [&units] {
      for (auto& unit : units) gang::TickChannel(unit->channel);
    };
  }
  void RunFor(double seconds) override {
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
    while (Clock::now() < end) {
      loop_.RunOnce(std::chrono::milliseconds(20));
      ++waits;
    }
  }
  static void Bind(link::SerialPort& port, Unit& unit, const std::string& name) {
    port.SetCommName(name);
    port.OnReceiveData = [&unit](std::span<const std::uint8_t> c) { unit.Receive(c); };
    port.OnReceiveError = [&unit](std::uint32_t) { ++unit.lineErrors; };
    port.OnRequestHangup = [&unit] { ++unit.hangups; };
    port.Open();
    if (!port.IsOpen()) {
      std::fprintf(stderr, "port_bench: cannot open %s\n", name.c_str());
      std::exit(1);
    }
  }

 private:
  link::posix::PollLoop loop_;
  std::vector<std::unique_ptr<link::posix::TtyPort>> ports_;
};

#ifdef VELMIR_BENCH_WITH_QT
class QtDriver : public Driver {
 public:
  QtDriver(std::vector<std::unique_ptr<Unit>>& units, std::vector<std::string>& names) {
    for (std::size_t u = 0; u < units.size(); ++u) {
      auto port = std::make_unique<link::posix::TtyPort>();
      loop_.Add(*port);
      PosixDriver::Bind(*port, *units[u], names[u]);
      ports_.push_back(std::move(port));
    }
    // The window's 10 ms timer: the ports' tick first, then the window's own.
    tick_.setTimerType(Qt::PreciseTimer);
    tick_.setInterval(10);
    loop_.TickOn(tick_);
    QObject::connect(&tick_, &QTimer::timeout, [&units] {
      for (auto& unit : units) gang::TickChannel(unit->channel);
    });
    tick_.start();
  }
  void RunFor(double seconds) override {
    QElapsedTimer clock;
    clock.start();
    const auto ms = static_cast<qint64>(seconds * 1000);
    QTimer end;
    end.setSingleShot(true);
    end.start(static_cast<int>(ms));
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }

 private:
  std::vector<std::unique_ptr<link::posix::TtyPort>> ports_;
  link::QtPortLoop loop_;  // goes before the ports
  QTimer tick_;
};
#endif

struct Totals {
  std::uint64_t frames = 0, bad = 0, reads = 0, bytes = 0;
};
Totals Sum(const std::vector<std::unique_ptr<Unit>>& units) {
  Totals t;
  for (const auto& u : units) {
    t.frames += u->frames;
    t.bad += u->bad;
    t.reads += u->reads;
    t.bytes += u->bytes;
  }
  return t;
}

int Usage() {
  std::fprintf(stderr,
               "usage: port_bench [--port posix|qt] [--seconds S] [--units N] [--chunk BYTES] "
               "[--no-count]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--port") {
      o.port = value();
    } else if (a == "--seconds") {
      o.seconds = std::atof(value().c_str());
    } else if (a == "--units") {
      o.units = std::atoi(value().c_str());
    } else if (a == "--chunk") {
      o.chunk = static_cast<std::size_t>(std::atoi(value().c_str()));
    } else if (a == "--no-count") {
      o.strace = false;
    } else if (a.rfind("--benchmark_", 0) == 0) {
      // scripts/bench.sh hands Google Benchmark's options to every benchmark.
    } else {
      return Usage();
    }
  }
  if ((o.port != "posix" && o.port != "qt") || o.seconds <= 0 || o.units < 1 || o.units > 16 ||
      o.chunk < 1 || o.chunk > link::kMaxChunk) {
    return Usage();
  }
#ifndef VELMIR_BENCH_WITH_QT
  if (o.port == "qt") {
    std::fprintf(stderr, "port_bench: built without Qt (configure with VELMIR_WITH_QT=ON)\n");
    return 2;
  }
#else
  QCoreApplication app(argc, argv);
#endif

  std::string dirTemplate = (fs::temp_directory_path() / "velmir-port-bench-XXXXXX").string();
  if (!::mkdtemp(dirTemplate.data())) {
    std::perror("port_bench: mkdtemp");
    return 1;
  }
  const fs::path runtime = dirTemplate;
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  const Stream stream = MakeStream();
  std::vector<std::unique_ptr<test::PtyPair>> ptys;
  std::vector<std::unique_ptr<Unit>> units;
  std::vector<std::string> names;
  std::vector<int> masters;
  for (int u = 0; u < o.units; ++u) {
    ptys.push_back(std::make_unique<test::PtyPair>());
    names.push_back("bench" + std::to_string(u + 1));
    std::string error;
    if (ptys.back()->path().empty() ||
        !link::RegisterPort(names.back(), ptys.back()->path(), &error)) {
      std::fprintf(stderr, "port_bench: cannot set up a pseudo-terminal: %s\n", error.c_str());
      return 1;
    }
    masters.push_back(ptys.back()->master());
    units.push_back(std::make_unique<Unit>());
    units.back()->channel.Number = 2 + u % 7;  // the channels with 8-byte shortest frames
    units.back()->cycle = static_cast<std::uint16_t>(stream.frameEnds.size());
  }

  std::unique_ptr<Driver> driver;
#ifdef VELMIR_BENCH_WITH_QT
  if (o.port == "qt") driver = std::make_unique<QtDriver>(units, names);
#endif
  if (!driver) driver = std::make_unique<PosixDriver>(units, names);

  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return 1;
  const pid_t feeder = ::fork();
  if (feeder == 0) {
    ::close(pipeFds[0]);
    Feed(o, stream, masters, pipeFds[1]);
  }
  ::close(pipeFds[1]);

  driver->RunFor(0.5);  // settle

  // Phase 1: CPU time.
  const Totals a0 = Sum(units);
  const std::uint64_t waits0 = driver->waits;
  const std::size_t alloc0 = bench::Allocations();
  const double cpu0 = CpuSeconds();
  const auto wall0 = Clock::now();
  driver->RunFor(o.seconds);
  const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  const double cpu = CpuSeconds() - cpu0;
  const std::size_t allocs = bench::Allocations() - alloc0;
  const Totals a1 = Sum(units);
  const std::uint64_t waits = driver->waits - waits0;

  // Phase 2: system calls of this process alone.
  std::map<std::string, std::uint64_t> calls;
  Totals b0{}, b1{};
  std::string counter;
  std::string countNote = "not counted (--no-count)";
  bench::SyscallCount count;
  if (o.strace && count.Start(runtime / "syscalls.txt")) {
    counter = count.Tool();
    // Counting runs from the attach to the end, chunks from after the attach: the figure
    // errs on the high side by the lead-in.
    const auto attachBy = Clock::now() + std::chrono::seconds(10);
    while (!count.Attached() && Clock::now() < attachBy) driver->RunFor(0.02);
    driver->RunFor(0.3);
    b0 = Sum(units);
    driver->RunFor(o.seconds);
    b1 = Sum(units);
    calls = count.Stop();
    countNote = count.Note();
  } else if (o.strace) {
    countNote = count.Note();
  }

  // Stop the units and let the last bytes through.
  ::kill(feeder, SIGTERM);
  std::vector<std::uint64_t> written(units.size() + 1, 0);
  const auto want = static_cast<ssize_t>(written.size() * sizeof(std::uint64_t));
  const bool reported = ::read(pipeFds[0], written.data(), static_cast<std::size_t>(want)) == want;
  int status = 0;
  ::waitpid(feeder, &status, 0);
  // On a loaded machine the last bytes may take a while; a frame still missing after 5 s is
  // lost.
  auto allIn = [&] {
    for (std::size_t u = 0; u < units.size(); ++u) {
      if (units[u]->frames + units[u]->bad < FramesWithin(stream, written[u])) return false;
    }
    return true;
  };
  const auto drainBy = Clock::now() + std::chrono::seconds(5);
  driver->RunFor(0.1);
  while (!allIn() && Clock::now() < drainBy) driver->RunFor(0.1);

  bool failed = !reported;
  for (std::size_t u = 0; u < units.size(); ++u) {
    const Unit& unit = *units[u];
    const std::uint64_t fed = FramesWithin(stream, written[u]);
    if (unit.frames != fed || unit.bad != 0 || unit.hangups != 0 || unit.lineErrors != 0) {
      std::fprintf(stderr,
                   "port_bench: unit %zu: %llu frames fed, %llu decoded, %llu bad, %d hang-ups, "
                   "%llu line errors\n",
                   u + 1, static_cast<unsigned long long>(fed),
                   static_cast<unsigned long long>(unit.frames),
                   static_cast<unsigned long long>(unit.bad), unit.hangups,
                   static_cast<unsigned long long>(unit.lineErrors));
      failed = true;
    }
  }

  const double lineChunksA =
      static_cast<double>(a1.bytes - a0.bytes) / static_cast<double>(o.chunk);
  const double perUnitShare = 100.0 * cpu / wall / o.units;
  std::printf("port: %s, %d units, %zu-byte chunks at line rate (%.0f bytes/s each)\n",
              o.port.c_str(), o.units, o.chunk, kLineBytesPerSecond);
  std::printf("phase 1: %.2f s, %.0f chunks, %llu reads, %llu frames decoded\n", wall, lineChunksA,
              static_cast<unsigned long long>(a1.reads - a0.reads),
              static_cast<unsigned long long>(a1.frames - a0.frames));
  std::printf("  cpu: %.3f s = %.2f us per chunk, %.3f%% of a core per unit (goal < 1%%)\n", cpu,
              1e6 * cpu / lineChunksA, perUnitShare);
  std::printf("  allocations: %.4f per chunk\n", static_cast<double>(allocs) / lineChunksA);
  if (waits != 0) {
    // The loop makes one ppoll per pass and one read per delivered read (a second only after
    // a full 2048-byte read).
    std::printf("  counted here: %.3f ppoll + %.3f read per chunk\n",
                static_cast<double>(waits) / lineChunksA,
                static_cast<double>(a1.reads - a0.reads) / lineChunksA);
  }
  std::printf("  feeder fell behind %llu times\n", static_cast<unsigned long long>(written.back()));
  if (calls.count("total")) {
    const double lineChunksB =
        static_cast<double>(b1.bytes - b0.bytes) / static_cast<double>(o.chunk);
    std::printf(
        "phase 2 (%s): %.0f chunks, %llu reads, %llu system calls = %.2f per chunk "
        "(goal <= 2)\n",
        counter.c_str(), lineChunksB, static_cast<unsigned long long>(b1.reads - b0.reads),
        static_cast<unsigned long long>(calls["total"]),
        static_cast<double>(calls["total"]) / lineChunksB);
    for (const auto& [name, n] : calls) {
      if (name == "total" || static_cast<double>(n) / lineChunksB < 0.005) continue;
      std::printf("  %-16s %.3f per chunk\n", name.c_str(), static_cast<double>(n) / lineChunksB);
    }
  } else {
    std::printf("phase 2: system calls %s\n", countNote.c_str());
  }
  if (o.port == "posix" && allocs != 0) {
    std::fprintf(stderr, "port_bench: the port without Qt allocated while streaming\n");
    failed = true;
  }
  std::error_code ec;
  fs::remove_all(runtime, ec);
  if (failed) std::fprintf(stderr, "port_bench: FAILED\n");
  return failed ? 1 : 0;
}
