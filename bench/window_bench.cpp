// The gang programmer's real main window (offscreen) under production load.
//
//   window_bench lines [--lines N]
//       Adds N pane lines (default 2,000,000) through the core into the window, as off-line
//       production does, and reports what a line costs (core and widget together, in CPU
//       time of the window's thread) when the
//       pane holds about 1,000 and about 1,000,000 lines, with many lines per pass of the event
//       loop and with one, and the whole program's resident memory at the end.
//   window_bench packets --sim PATH [--seconds S] [--cycle-ms C] [--pace] [--units N]
//       Starts PATH (velmir-sim) with N units (default 8), downloads the 16 KB sample job to
//       all of them through the window, lets them program on their own and counts for S
//       seconds (default 10) the info packets the window takes, while a 10 ms timer in the
//       same event loop (as the window's own) records how late it fires; the window's CPU
//       time over that span (getrusage: the whole process), and the bytes its reads took
//       (/proc/self/io), in 64-byte chunks. Then, for another S seconds, the process's system
//       calls (bench/syscall_count.h: perf stat, else strace -c) per 64-byte chunk.
//
// Exits 1 when the setup fails, when no packet arrives, or when the window counts more finished
// chips on a channel than its unit finished (velmir-sim's dump once it has stopped).
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/shift.h"
#include "bench/syscall_count.h"
#include "gang/ui/main_window.h"
#include "tests/support/gang_core_access.h"

namespace {

namespace bench = velmir::bench;
using velmir::gang::DeviceChannel;
using velmir::gang::GangCore;
using velmir::gang::GangCoreTestAccess;
using velmir::gang::ui::MainWindow;

double ThreadCpuUs() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// Microseconds per line of a batch of 1,000 lines. Production hands the window a few lines
// per pass of the event loop (one packet's chunk) or many (a busy second of eight units):
// linesPerPass lines are added before the events are handled.
// The figures are the main thread's CPU time (the window does all its work there), so that
// other programs on a shared machine do not count.
double BatchUs(GangCore& core, std::size_t& next, int linesPerPass = 1000) {
  const double start = ThreadCpuUs();
  for (int k = 0; k < 1000; ++k, ++next) {
    GangCoreTestAccess::AddDeviceLine(core, static_cast<int>(1 + next % 8),
                                      bench::kShiftLines[next % std::size(bench::kShiftLines)]);
    if ((k + 1) % linesPerPass == 0) QApplication::processEvents();
  }
  return (ThreadCpuUs() - start) / 1000.0;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int RunLines(std::size_t lines) {
  QTemporaryDir work;
  QDir::setCurrent(work.path());
  const long rssStart = bench::ResidentKb();
  MainWindow window;
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;
  GangCore& core = window.Core();
  std::size_t next = 0;
  std::vector<double> small;
  std::vector<double> smallAlone;
  for (int r = 0; r < 11; ++r) small.push_back(BatchUs(core, next));  // about 1,000 to 22,000
  for (int r = 0; r < 11; ++r) smallAlone.push_back(BatchUs(core, next, 1));
  const double fillStart = ThreadCpuUs();
  const std::size_t fillFrom = next;
  while (next < 1'000'000) BatchUs(core, next);
  const double fillUs = (ThreadCpuUs() - fillStart) / static_cast<double>(next - fillFrom);
  std::vector<double> large;
  std::vector<double> largeAlone;
  for (int r = 0; r < 11; ++r) large.push_back(BatchUs(core, next));
  for (int r = 0; r < 11; ++r) largeAlone.push_back(BatchUs(core, next, 1));
  while (next < lines) BatchUs(core, next);
  const long rssEnd = bench::ResidentKb();
  const std::size_t held = core.PaneLines().LineCount();
  std::printf("window line, pane at ~1,000 lines:     %8.2f us/line (median of 11 batches)\n",
              Median(small));
  std::printf("window line, pane at ~1,000,000 lines: %8.2f us/line (median of 11 batches)\n",
              Median(large));
  std::printf("ratio:                                 %8.2f\n", Median(large) / Median(small));
  std::printf("one line per pass, pane at ~1,000:     %8.2f us/line (median of 11 batches)\n",
              Median(smallAlone));
  std::printf("one line per pass, pane at ~1,000,000: %8.2f us/line (median of 11 batches)\n",
              Median(largeAlone));
  std::printf("ratio:                                 %8.2f\n",
              Median(largeAlone) / Median(smallAlone));
  std::printf("up to the first million lines:         %8.2f us/line on average (with the trims)\n",
              fillUs);
  std::printf("%zu lines in the core, %d shown; resident memory %.1f MB (%.1f MB at start)\n", held,
              window.InfoMemo->blockCount(), rssEnd / 1024.0, rssStart / 1024.0);
  return held == lines + 1 ? 0 : 1;  // and the greeting
}

// A counter of velmir-sim's dump of unit n ("name=value" in counters.txt), -1 when missing.
long long DumpCount(const QString& dump, int n, const std::string& name) {
  std::ifstream counters(
      QStringLiteral("%1/unit%2/counters.txt").arg(dump).arg(n).toLocal8Bit().toStdString());
  std::string line;
  while (std::getline(counters, line)) {
    if (line.rfind(name + "=", 0) == 0) return std::stoll(line.substr(name.size() + 1));
  }
  return -1;
}

// Paint events per widget class: what the window draws while production runs.
class PaintCounter : public QObject {
 public:
  std::map<std::string, long long> paints;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints[watched->metaObject()->className()];
    return false;
  }
};

struct PacketOptions {
  QString sim;
  int seconds = 10;
  int cycleMs = 1;
  int units = 8;
  bool pace = false;
};

double CpuSeconds() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(ru.ru_utime) + s(ru.ru_stime);
}

// Bytes this process's reads have taken so far (all of them: the ports' are nearly all).
long long BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  while (io >> key) {
    if (key == "rchar:") {
      long long n = 0;
      io >> n;
      return n;
    }
    io.ignore(1 << 16, '\n');
  }
  return -1;
}

int RunPackets(const PacketOptions& o) {
  QTemporaryDir run;
  QTemporaryDir work;
  ::setenv("XDG_RUNTIME_DIR", run.path().toLocal8Bit().constData(), 1);
  QDir::setCurrent(work.path());
  auto fail = [&o](const char* what) {
    std::fprintf(stderr, "window_bench: %s: %s\n", o.sim.toLocal8Bit().constData(), what);
    return 1;
  };
  QProcess samples;
  samples.start(o.sim, {"--write-samples", work.path()});
  if (!samples.waitForFinished(10000) || samples.exitCode() != 0) {
    return fail("the simulator did not write its sample files");
  }

  QProcess sim;
  const QString dump = work.filePath(QStringLiteral("dump"));
  QStringList args{"--units",    QString::number(o.units),
                   "--cycle-ms", QString::number(o.cycleMs),
                   "--dump",     dump};
  if (o.pace) args << "--pace";
  sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  sim.start(o.sim, args);
  if (!sim.waitForStarted(5000)) return fail("the simulator did not start");
  std::string out;
  while (out.find("ready\n") == std::string::npos) {
    if (!sim.waitForReadyRead(10000)) return fail("the simulator did not say it was ready");
    out += sim.readAllStandardOutput().toStdString();
  }

  int status = 1;
  {
    MainWindow window;
    window.show();
    GangCore& core = window.Core();
    auto connected = [&] {
      for (int n = 1; n <= o.units; ++n) {
        if (!core.Channel(n).Connected) return false;
      }
      return true;
    };
    if (!QTest::qWaitFor(connected, 10000)) return 1;
    core.ChooseChip(0, "MT5725xx");
    core.LoadAppImage((work.path() + QStringLiteral("/sample_app_16k.bin")).toStdString());
    window.SpdBtnDownLoad->click();
    auto& production = GangCoreTestAccess::State(core).production;
    auto taken = [&] {
      std::uint64_t sum = 0;
      for (int n = 1; n <= o.units; ++n) sum += production.PacketsTaken(n);
      return sum;
    };
    if (!QTest::qWaitFor([&] { return taken() > 0; }, 20000)) return 1;
    QTest::qWait(1000);  // every unit under way

    std::vector<qint64> gaps;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      gaps.push_back(now - last);
      last = now;
    });
    const std::uint64_t before = taken();
    const std::int32_t cyclesBefore = production.TotalOk() + production.TotalNg();
    QElapsedTimer span;
    const long long read0 = BytesRead();
    const double cpu0 = CpuSeconds();
    PaintCounter painted;
    qApp->installEventFilter(&painted);
    span.start();
    tick.start(10);
    QTest::qWait(o.seconds * 1000);
    tick.stop();
    qApp->removeEventFilter(&painted);
    const double seconds = static_cast<double>(span.nsecsElapsed()) / 1e9;
    const double cpu = CpuSeconds() - cpu0;
    const double chunks = static_cast<double>(BytesRead() - read0) / 64.0;
    const std::uint64_t packets = taken() - before;
    const std::int32_t cycles = production.TotalOk() + production.TotalNg() - cyclesBefore;
    std::sort(gaps.begin(), gaps.end());
    const auto ms = [](qint64 ns) { return static_cast<double>(ns) / 1e6; };
    std::printf(
        "%s, cycle %d ms: %.0f info packets/s across %d units (%.0f per unit; the line "
        "carries at most 6,060), %.0f cycles/s\n",
        o.pace ? "paced at line rate" : "unpaced", o.cycleMs,
        static_cast<double>(packets) / seconds, o.units,
        static_cast<double>(packets) / seconds / o.units, cycles / seconds);
    std::printf(
        "10 ms timer: %zu firings, median gap %.2f ms, 99th percentile %.2f ms, 99.9th "
        "percentile %.2f ms, largest %.2f ms; %zu gaps above 20 ms\n",
        gaps.size(), ms(gaps[gaps.size() / 2]), ms(gaps[gaps.size() * 99 / 100]),
        ms(gaps[gaps.size() * 999 / 1000]), ms(gaps.back()),
        static_cast<std::size_t>(
            std::count_if(gaps.begin(), gaps.end(), [](qint64 g) { return g > 20'000'000; })));
    std::printf(
        "window: %.1f%% of a core (%.2f%% per unit), %.2f us per info packet; %.0f 64-byte "
        "chunks read (%.0f per second per unit)\n",
        100.0 * cpu / seconds, 100.0 * cpu / seconds / o.units,
        packets > 0 ? 1e6 * cpu / static_cast<double>(packets) : 0.0, chunks,
        chunks / seconds / o.units);

    std::printf("paints per second:");
    for (const auto& [name, n] : painted.paints) {
      if (static_cast<double>(n) / seconds >= 1.0) {
        std::printf(" %s %.0f;", name.c_str(), static_cast<double>(n) / seconds);
      }
    }
    std::printf("\n");

    // System calls over a second span of the same length.
    velmir::bench::SyscallCount count;
    if (count.Start(work.filePath(QStringLiteral("syscalls.txt")).toStdString())) {
      (void)QTest::qWaitFor([&] { return count.Attached(); }, 10000);
      QTest::qWait(300);
      const long long countRead0 = BytesRead();
      QTest::qWait(o.seconds * 1000);
      const double countChunks = static_cast<double>(BytesRead() - countRead0) / 64.0;
      auto calls = count.Stop();
      if (calls.count("total") && countChunks > 0) {
        std::printf("system calls (%s): %.3f per 64-byte chunk (goal <= 0.2)", count.Tool().c_str(),
                    static_cast<double>(calls["total"]) / countChunks);
        for (const auto& [name, n] : calls) {
          if (name == "total" || static_cast<double>(n) / countChunks < 0.005) continue;
          std::printf("; %s %.3f", name.c_str(), static_cast<double>(n) / countChunks);
        }
        std::printf("\n");
      } else {
        std::printf("system calls: %s\n", count.Note().c_str());
      }
    } else {
      std::printf("system calls: %s\n", count.Note().c_str());
    }
    std::printf("pane: %zu lines, resident memory %.1f MB\n", core.PaneLines().LineCount(),
                bench::ResidentKb() / 1024.0);

    // The units stop (and write what they counted); the window takes what was still on its way.
    sim.terminate();
    if (!sim.waitForFinished(5000)) return 1;
    QTest::qWait(500);
    status = packets > 0 ? 0 : 1;
    long long unsent = 0;
    for (int n = 1; n <= o.units; ++n) {
      const long long unitCycles =
          DumpCount(dump, n, "job_chips_ok") + DumpCount(dump, n, "job_chips_failed");
      const velmir::gang::ChannelView& channel = core.Channel(n);
      const long long counted = channel.OkCount + channel.NgCount;
      // Never more than the unit finished. Fewer is no proof of a loss here: the simulator
      // stops with the reports it had not put on the paced line yet (the production window
      // test checks the counts to the chip, with the quantity limit stopping the units).
      if (unitCycles < 0 || counted > unitCycles) {
        std::fprintf(stderr, "window_bench: unit %d finished %lld chips, the window counted %lld\n",
                     n, unitCycles, counted);
        status = 1;
      }
      unsent += unitCycles - counted;
    }
    std::printf(
        "counts: the window's never above the units'; %lld finished chips were still "
        "unsent when the units stopped\n",
        unsent);
    // Every chip the window counted has its line in the production record.
    long long counted = 0;
    for (int n = 1; n <= o.units; ++n) counted += core.Channel(n).OkCount + core.Channel(n).NgCount;
    long long recordLines = 0;
    for (const QFileInfo& file :
         QDir(work.path()).entryInfoList({QStringLiteral("Production_*.csv")}, QDir::Files)) {
      QFile record(file.absoluteFilePath());
      if (!record.open(QIODevice::ReadOnly)) return fail("a production record cannot be read");
      recordLines += record.readAll().count("\r\n") - 1;  // the header
    }
    std::printf("production record: %lld lines for %lld chips counted\n", recordLines, counted);
    if (recordLines != counted) {
      std::fprintf(stderr, "window_bench: the record holds %lld lines for %lld chips\n",
                   recordLines, counted);
      status = 1;
    }
    // Every production record line and production log the run asked for is on disk.
    const QStringList logs = QDir(work.path()).entryList({QStringLiteral("DURo_*.log")});
    std::printf("production logs written: %lld\n", static_cast<long long>(logs.size()));
    const velmir::gang::UnwrittenFiles& unwritten = core.Unwritten();
    if (unwritten.Any()) {
      std::fprintf(stderr, "window_bench: %llu record lines and %zu files were not written%s%s\n",
                   static_cast<unsigned long long>(unwritten.recordLinesMissing),
                   unwritten.files.size(), unwritten.files.empty() ? "" : ", the first ",
                   unwritten.files.empty() ? "" : unwritten.files.front().c_str());
      status = 1;
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = QApplication::arguments();
  if (args.size() < 2) {
    std::fprintf(stderr,
                 "usage: window_bench lines [--lines N] | packets --sim PATH "
                 "[--seconds S] [--cycle-ms C] [--pace] [--units N]\n");
    return 2;
  }
  auto value = [&](const char* name) -> QString {
    const qsizetype at = args.indexOf(QString::fromLatin1(name));
    return at >= 0 && at + 1 < args.size() ? args[at + 1] : QString();
  };
  if (args[1] == QStringLiteral("lines")) {
    const QString lines = value("--lines");
    return RunLines(lines.isEmpty() ? 2'000'000 : lines.toULongLong());
  }
  PacketOptions o;
  o.sim = value("--sim");
  if (!value("--seconds").isEmpty()) o.seconds = value("--seconds").toInt();
  if (!value("--cycle-ms").isEmpty()) o.cycleMs = value("--cycle-ms").toInt();
  if (!value("--units").isEmpty()) o.units = value("--units").toInt();
  if (o.units < 1 || o.units > 8) {
    std::fprintf(stderr, "window_bench: --units takes 1 to 8\n");
    return 2;
  }
  o.pace = args.contains(QStringLiteral("--pace"));
  if (args[1] != QStringLiteral("packets") || o.sim.isEmpty()) {
    std::fprintf(stderr, "window_bench: packets needs --sim PATH (velmir-sim)\n");
    return 2;
  }
  // The run changes into a folder of its own: a relative path is taken from here first.
  const QFileInfo sim(o.sim);
  if (!sim.isFile() || !sim.isExecutable()) {
    std::fprintf(stderr, "window_bench: --sim %s: no such program\n",
                 o.sim.toLocal8Bit().constData());
    return 2;
  }
  o.sim = sim.absoluteFilePath();
  return RunPackets(o);
}
