// velmir-cli as a script runs it, against velmir-sim: each subcommand, the exit status of
// each way a run can end, and the JSON stream.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/other_user.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/scratch_mount.h"
#include "tests/support/terminal_run.h"
#include "tests/support/terminal_screen.h"
#include "tests/support/wire_decoder.h"
#include "tests/support/wire_expect.h"

// Without the window programs in the build their rows are skipped.
#ifndef VELMIR_GANG_PATH
#define VELMIR_GANG_PATH ""
#define VELMIR_WIZARD_PATH ""
#endif

namespace velmir::cli {
namespace {

// A process that has already ended has no id (0): kill(0, ...) would signal the whole
// process group, the test runner included.
void SignalIfRunning(const QProcess& process, int signal) {
  const qint64 pid = process.processId();
  if (pid > 0) ::kill(static_cast<pid_t>(pid), signal);
}

constexpr int kWaitMs = 120000;

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "cli_e2e_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

struct CliRun {
  int code = -1;
  QString out;
  QString err;
};

bool Contains(const QString& text, const char* part) {
  return text.contains(QString::fromUtf8(part));
}

QStringList Download16k() {
  return {QStringLiteral("download"), QStringLiteral("--chip"), QStringLiteral("MT5725xx"),
          QStringLiteral("--image"), QStringLiteral("sample_app_16k.hex")};
}

// A private port table, a working folder with the sample files, and velmir-sim on demand.
class CliE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    ASSERT_TRUE(runtime_.isValid() && work_.isValid());
    savedRuntime_ = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit());
    QProcess samples;
    samples.start(QStringLiteral(VELMIR_SIM_PATH),
                  {QStringLiteral("--write-samples"), work_.path()});
    ASSERT_TRUE(samples.waitForFinished(kWaitMs));
    ASSERT_EQ(samples.exitCode(), 0);
  }

  void TearDown() override {
    if (sim_.state() != QProcess::NotRunning) {
      sim_.terminate();
      if (!sim_.waitForFinished(kWaitMs)) sim_.kill();
    }
    qputenv("XDG_RUNTIME_DIR", savedRuntime_);
    if (watch_ >= 0) ::close(watch_);
  }

  void StartSim(QStringList args) {
    args.prepend(QStringLiteral("--dump"));
    args.insert(1, Dump());
    sim_.setProcessChannelMode(QProcess::MergedChannels);
    sim_.start(QStringLiteral(VELMIR_SIM_PATH), args);
    ASSERT_TRUE(sim_.waitForStarted(kWaitMs));
    QByteArray said;
    while (!said.contains("ready\n")) {
      ASSERT_TRUE(sim_.waitForReadyRead(kWaitMs)) << said.toStdString();
      said += sim_.readAll();
    }
  }

  QString Dump() const { return work_.filePath(QStringLiteral("dump")); }

  // Starts recording every open of the simulator's ports (their terminals, as the port table
  // names them); the trial opens of a port listing count as well.
  void WatchPortOpens() {
    watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch_, 0);
    const QDir table(runtime_.filePath(QStringLiteral("velmir/ports")));
    const QStringList entries = table.entryList({QStringLiteral("sim*")}, QDir::System);
    ASSERT_FALSE(entries.isEmpty());
    for (const QString& entry : entries) {
      const QString device = QFile::symLinkTarget(table.filePath(entry));
      ASSERT_GE(::inotify_add_watch(watch_, device.toLocal8Bit().constData(), IN_OPEN), 0)
          << device.toStdString();
    }
  }

  // How many opens of a watched port happened since the last call.
  int PortOpens() {
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(watch_, buffer, sizeof buffer);
      if (n <= 0) return opens;
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if ((event->mask & IN_OPEN) != 0) ++opens;
        at += sizeof(inotify_event) + event->len;
      }
    }
  }

  // Runs velmir-cli in the working folder; during, when set, runs once it has started.
  CliRun Cli(QStringList args, const std::function<void(QProcess&)>& during = {}) {
    QProcess cli;
    cli.setWorkingDirectory(work_.path());
    cli.start(QStringLiteral(VELMIR_CLI_PATH), args);
    EXPECT_TRUE(cli.waitForStarted(kWaitMs));
    if (during) during(cli);
    if (!cli.waitForFinished(kWaitMs)) {
      cli.kill();
      cli.waitForFinished();
      ADD_FAILURE() << "velmir-cli did not end: " << args.join(' ').toStdString();
    }
    CliRun run;
    run.code = cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
    run.out = QString::fromUtf8(cli.readAllStandardOutput());
    run.err = QString::fromUtf8(cli.readAllStandardError());
    return run;
  }

  // What the simulator's dump says of unit k: "key=value" lines of counters.txt.
  QString DumpOf(int unit, const char* file) {
    sim_.terminate();  // the dump is written on exit
    sim_.waitForFinished(kWaitMs);
    QFile text(Dump() + QStringLiteral("/unit%1/").arg(unit) + QString::fromUtf8(file));
    return text.open(QIODevice::ReadOnly) ? QString::fromUtf8(text.readAll()) : QString();
  }

  QTemporaryDir runtime_;
  QTemporaryDir work_;
  QByteArray savedRuntime_;
  QProcess sim_;
  int watch_ = -1;
};

TEST_F(CliE2E, PortsAndSearchListTheUnits) {
  ASSERT_NO_FATAL_FAILURE(StartSim({QStringLiteral("--units"), QStringLiteral("3")}));
  const CliRun ports = Cli({QStringLiteral("ports")});
  EXPECT_EQ(ports.code, 0) << ports.err.toStdString();
  for (const char* name : {"sim1  /dev/pts/", "sim2  /dev/pts/", "sim3  /dev/pts/"}) {
    EXPECT_TRUE(Contains(ports.out, name)) << ports.out.toStdString();
  }

  const CliRun search =
      Cli({QStringLiteral("search"), QStringLiteral("--units"), QStringLiteral("1,3")});
  EXPECT_EQ(search.code, 0) << search.err.toStdString();
  EXPECT_TRUE(Contains(search.out, "Device 1 : Find Device : Velmir200-MT V14!"));
  EXPECT_FALSE(Contains(search.out, "Device 2 : Find Device"));
  EXPECT_TRUE(Contains(search.out, "\nDevice 1  sim1  Velmir200-MT V14\n"));
  EXPECT_TRUE(Contains(search.out, "\nDevice 3  sim3  Velmir200-MT V14\n"));
  EXPECT_EQ(search.err, QString());  // not a terminal: no progress lines
  // A search only looks: no run log is left behind unless one is asked for.
  EXPECT_TRUE(QDir(work_.path()).entryList({QStringLiteral("MTx_*.log")}).isEmpty());
}

// Every way a run ends has its own status, and says why on standard error; the mistakes a
// new user makes are named in words that say what to do.
struct Ending {
  const char* name;
  QStringList sim;  // empty: no simulator
  QStringList cli;
  int code;
  const char* says;               // on standard error
  const char* prints = "";        // on standard output
  bool unitsHeld = false;         // another velmir-cli holds the units meanwhile
  const char* program = nullptr;  // a window program instead of velmir-cli (no display)
};

class CliEndings : public CliE2E, public ::testing::WithParamInterface<Ending> {
 protected:
  // The window program with no display at all: opening a window would fail outright.
  CliRun Window(const char* program, const QStringList& args) {
    QProcess window;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
      env.remove(QString::fromUtf8(name));
    }
    window.setProcessEnvironment(env);
    window.setWorkingDirectory(work_.path());
    window.start(QString::fromUtf8(program), args);
    EXPECT_TRUE(window.waitForFinished(kWaitMs));
    CliRun run;
    run.code = window.exitStatus() == QProcess::NormalExit ? window.exitCode() : -1;
    run.out = QString::fromUtf8(window.readAllStandardOutput());
    run.err = QString::fromUtf8(window.readAllStandardError());
    return run;
  }
};

TEST_P(CliEndings, ExitStatusTellsWhatHappened) {
  const Ending& ending = GetParam();
  if (!ending.sim.isEmpty()) {
    ASSERT_NO_FATAL_FAILURE(StartSim(ending.sim));
  }
  if (ending.program != nullptr && *ending.program == '\0') GTEST_SKIP() << "no window programs";
  QProcess holder;
  if (ending.unitsHeld) {
    holder.setWorkingDirectory(work_.path());
    holder.start(QStringLiteral(VELMIR_CLI_PATH), {QStringLiteral("monitor")});
    QByteArray said;
    while (!said.contains("Enter to Off-Line Monitoring Mode!")) {
      ASSERT_TRUE(holder.waitForReadyRead(kWaitMs)) << said.toStdString();
      said += holder.readAllStandardOutput();
    }
  }
  const CliRun run =
      ending.program != nullptr ? Window(ending.program, ending.cli) : Cli(ending.cli);
  EXPECT_EQ(run.code, ending.code) << run.out.toStdString() << run.err.toStdString();
  EXPECT_TRUE(Contains(run.err, ending.says)) << run.err.toStdString();
  EXPECT_TRUE(Contains(run.out, ending.prints)) << run.out.toStdString();
  if (ending.unitsHeld) {
    // The lock's owner by its process id and name.
    const QString owner = QStringLiteral("by process %1 (velmir-cli)").arg(holder.processId());
    EXPECT_TRUE(run.err.contains(owner)) << run.err.toStdString();
    SignalIfRunning(holder, SIGINT);
    EXPECT_TRUE(holder.waitForFinished(kWaitMs));
  }
}

const QStringList kTwoUnits = {QStringLiteral("--units"), QStringLiteral("2")};

INSTANTIATE_TEST_SUITE_P(
    Cases, CliEndings,
    ::testing::Values(
        Ending{"Success", kTwoUnits, Download16k(), 0, ""},
        Ending{"UnknownOption",
               {},
               {"download", "--frobnicate"},
               2,
               "unknown option '--frobnicate'\nTry 'velmir-cli --help'"},
        Ending{"UnknownChip",
               kTwoUnits,
               {"download", "--chip", "MT9999", "--image", "sample_app_16k.hex"},
               2,
               "unknown chip 'MT9999'"},
        Ending{"BadNumberField",
               kTwoUnits,
               {"download", "--chip", "MT5725xx", "--image", "sample_app_16k.hex",
                "--device-address", "0xZZ"},
               2,
               "'0xZZ' is not a valid integer value"},
        Ending{"MissingImage",
               kTwoUnits,
               {"download", "--chip", "MT5725xx", "--image", "missing.hex"},
               3,
               "missing.hex"},
        Ending{"NoUnit", {}, Download16k(), 4, "no unit found"},
        // A port name is data too: its control characters are shown escaped, not obeyed.
        Ending{"UpgradePortNotListed",
               {},
               {"upgrade", "--port", "tty\x1b]0;owned\x07"},
               4,
               "port tty\\x1B]0;owned\\x07 is not listed (velmir-cli ports)"},
        Ending{
            "FailingUnit", {"--units", "2", "--unit", "2:status=0x55:0x2C"}, Download16k(), 1, ""},
        Ending{"TimedOutUnit",
               {"--units", "2", "--unit", "2:faults-after=1", "--unit", "2:silent"},
               Download16k(),
               1,
               ""},
        Ending{"LostUnit", {"--units", "2", "--unit", "2:unplug-after=3"}, Download16k(), 1, ""},
        // A chip name typed in other letters is the one chip it names.
        Ending{"ChipInLowerCase",
               kTwoUnits,
               {"download", "--chip", "mt5725xx", "--image", "sample_app_16k.hex"},
               0,
               ""},
        Ending{"OptionWithOneDash",
               {},
               {"download", "-chip", "MT5725xx", "--image", "sample_app_16k.hex"},
               2,
               "unknown option '-chip'; did you mean '--chip'?"},
        Ending{"UsageErrorInJson",
               {},
               {"download", "--frobnicate", "--json"},
               2,
               "unknown option '--frobnicate'",
               "{\"event\":\"error\",\"time\":"},
        Ending{"UsageErrorInJsonHasTheStatus",
               {},
               {"monitor", "--json", "--units", "9"},
               2,
               "from 1 to 8",
               ",\"status\":2}"},
        Ending{"PortNotListed",
               kTwoUnits,
               {"search", "--ports", "ttyUSB7"},
               4,
               "port ttyUSB7 is not listed (by name or USB serial number): the listed ports are "
               "sim1, sim2 (see velmir-cli ports)"},
        Ending{"UnitsHeldByAnotherRun",
               kTwoUnits,
               {"search"},
               4,
               "no unit found: port sim1 is in use by process ",
               "",
               true},
        Ending{"WindowHelp", {}, {"--help"}, 0, "", "--user-folder", false, VELMIR_GANG_PATH},
        Ending{"WindowUnknownOption",
               {},
               {"--bogus"},
               2,
               "Velmir200MT: unknown option '--bogus'",
               "",
               false,
               VELMIR_GANG_PATH},
        Ending{"WizardUnknownOption",
               {},
               {"--user-folder", "extra"},
               2,
               "Velmir200XX_VeDiZu: unexpected argument 'extra'",
               "",
               false,
               VELMIR_WIZARD_PATH}),
    [](const auto& info) { return std::string(info.param.name); });

// A mistake in the words or the files of a command line is told before any port is opened:
// the simulator's terminals see no open at all, not even the port listing's trial open.
struct Refused {
  const char* name;
  QStringList cli;
  int code;
  const char* says;  // on standard error
};

class CliRefusesBeforePorts : public CliE2E, public ::testing::WithParamInterface<Refused> {};

TEST_P(CliRefusesBeforePorts, NoPortIsOpened) {
  ASSERT_NO_FATAL_FAILURE(StartSim({QStringLiteral("--units"), QStringLiteral("2")}));
  ASSERT_NO_FATAL_FAILURE(WatchPortOpens());
  // The watch sees an open: a search opens both ports.
  ASSERT_EQ(Cli({QStringLiteral("search")}).code, 0);
  ASSERT_GE(PortOpens(), 2);

  const CliRun run = Cli(GetParam().cli);
  EXPECT_EQ(run.code, GetParam().code) << run.out.toStdString() << run.err.toStdString();
  EXPECT_TRUE(Contains(run.err, GetParam().says)) << run.err.toStdString();
  EXPECT_EQ(PortOpens(), 0);
  EXPECT_EQ(run.out, QString());
}

QStringList Job(const char* command, QStringList more) {
  QStringList args = {QString::fromUtf8(command), QStringLiteral("--chip"),
                      QStringLiteral("MT5725xx")};
  if (QString::fromUtf8(command) != QStringLiteral("read")) {
    args << QStringLiteral("--image") << QStringLiteral("sample_app_16k.hex");
  }
  return args + more;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliRefusesBeforePorts,
    ::testing::Values(
        Refused{"ChipNearMiss",
                {"download", "--chip", "MT5725", "--image", "sample_app_16k.hex"},
                2,
                "unknown chip 'MT5725'; did you mean 'MT5725xx'?"},
        Refused{"ChipOfTwoNames",
                {"program", "--chip", "mt57", "--image", "sample_app_16k.hex"},
                2,
                "did you mean 'MT5715xx', 'MT5725xx'"},
        Refused{"SerialNumberNoNumber", Job("download", {"--sn", "12z"}), 2,
                "velmir-cli: option --sn: '12z' is not a valid integer value"},
        Refused{"DeviceAddressNoNumber",
                Job("read", {"--out", "x.bin", "--device-address", "0xZZ"}), 2,
                "option --device-address: '0xZZ' is not a valid integer value"},
        Refused{"FixedDataAddressNoNumber", Job("program", {"--fixed-data", "0xZZ:VELMIR"}), 2,
                "option --fixed-data: '0xZZ' is not a valid integer value"},
        Refused{"OptionNearMiss",
                {"search", "--unit", "1"},
                2,
                "unknown option '--unit'; did you mean '--units'?"},
        Refused{"CommandNearMiss", {"serach"}, 2, "did you mean 'search'?"},
        Refused{"ReadOutInMissingFolder", Job("read", {"--out", "/nonexistent/x.bin"}), 5,
                "--out /nonexistent/x.bin: the folder /nonexistent does not exist"},
        Refused{"ReadOutIsAFolder", Job("read", {"--out", "."}), 5, "--out .: is a folder"},
        Refused{"LogInMissingFolder",
                {"monitor", "--log", "no-such-folder/run.log"},
                5,
                "--log no-such-folder/run.log: the folder no-such-folder does not exist"},
        Refused{"MissingImage",
                {"download", "--chip", "MT5725xx", "--image", "missing.hex"},
                3,
                "missing.hex"},
        Refused{"MissingBootloader", Job("download", {"--workdir", "/"}), 3,
                "Error: File \"MT5725_BootloaderV4.bin\" not found!"},
        Refused{"MissingBootloaderForRead", Job("read", {"--out", "x.bin", "--workdir", "/"}), 3,
                "MT5725_BootloaderV4.bin"},
        Refused{"MissingBootloaderNamesTheFolder", Job("download", {"--workdir", "/"}), 3,
                "the bootloader file MT5725_BootloaderV4.bin was looked for in the work folder /: "
                "put it there, or give the folder that holds it with --workdir"}),
    [](const auto& info) { return std::string(info.param.name); });

// On a user's terminal: a live line for each unit that takes part (two of three here), cut to
// the terminal's width; off-line production shows counts and the step, not KB; at the end
// the screen holds the pane's lines and the counts and nothing of the progress lines.
struct TerminalCase {
  const char* name;
  int columns;
  const char* term;
};

class CliOnTerminal : public CliE2E, public ::testing::WithParamInterface<TerminalCase> {};

TEST_P(CliOnTerminal, ProgressFitsAndLeavesACleanScreen) {
  const TerminalCase& terminal = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartSim({QStringLiteral("--units"), QStringLiteral("3"),
                                    QStringLiteral("--cycle-ms"), QStringLiteral("40")}));
  const velmir::test::TerminalRun run = velmir::test::RunInTerminal(
      {VELMIR_CLI_PATH, "download", "--chip", "MT5725xx", "--image", "sample_app_16k.hex",
       "--units", "1,2", "--monitor", "--cycles", "12"},
      terminal.columns, terminal.term, work_.path().toStdString());
  ASSERT_EQ(run.code, 0) << run.output;
  const bool live = std::string(terminal.term) != "dumb";
  EXPECT_EQ(run.output.find('\x1b') != std::string::npos, live) << run.output;
  if (live) {
    // Drawn while running: each unit's line, off-line with its counts.
    EXPECT_NE(run.output.find("Device 1  download"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Device 2  monitor   OK="), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Device 3  "), std::string::npos) << run.output;
    for (std::size_t at = run.output.find("  monitor  "); at != std::string::npos;
         at = run.output.find("  monitor  ", at + 1)) {
      const std::string line = run.output.substr(at, run.output.find('\x1b', at) - at);
      EXPECT_EQ(line.find("KB"), std::string::npos) << line;
      EXPECT_LT(static_cast<int>(line.size()), terminal.columns - 8) << line;
    }
  }
  velmir::test::TerminalScreen screen(terminal.columns);
  screen.Feed(run.output);
  EXPECT_EQ(screen.UnknownSequences(), 0);
  const std::vector<std::string> lines = screen.Lines();
  ASSERT_FALSE(lines.empty());
  // Only what a pipe would have got: pane lines, counts, boxes.
  for (const std::string& line : lines) {
    const bool pane = line.starts_with(">");  // "> date time text", ">---------- Total"
    const bool counts =
        line.starts_with("Total: OK=") || (line.starts_with("Device ") && line.find(": OK=") == 8);
    EXPECT_TRUE(line.empty() || pane || counts || line.starts_with("velmir-cli: ")) << line;
  }
  EXPECT_TRUE(lines.back().starts_with("Total: OK=")) << lines.back();
  EXPECT_TRUE(std::find(lines.begin(), lines.end(), std::string("Device 3: OK=0, NG=0")) ==
              lines.end());
}

INSTANTIATE_TEST_SUITE_P(Terminals, CliOnTerminal,
                         ::testing::Values(TerminalCase{"Narrow", 40, "xterm"},
                                           TerminalCase{"Wide", 120, "xterm-256color"},
                                           TerminalCase{"Dumb", 80, "dumb"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A terminal that gets narrower while units work: the lines are drawn again to fit, and the
// screen still ends clean.
TEST_F(CliE2E, ProgressFollowsTheTerminalsWidth) {
  ASSERT_NO_FATAL_FAILURE(StartSim({QStringLiteral("--units"), QStringLiteral("1"),
                                    QStringLiteral("--cycle-ms"), QStringLiteral("40")}));
  std::size_t resizedAt = 0;
  velmir::test::TerminalRun run = velmir::test::RunInTerminal(
      {VELMIR_CLI_PATH, "download", "--chip", "MT5725xx", "--image", "sample_app_16k.hex",
       "--monitor", "--cycles", "20"},
      120, "xterm", work_.path().toStdString(), std::chrono::seconds(120),
      "Device 1  monitor   OK=3", [&resizedAt](pid_t, int master) {
        winsize size{};
        size.ws_col = 30;
        size.ws_row = 50;
        ::ioctl(master, TIOCSWINSZ, &size);  // the terminal sends SIGWINCH
        resizedAt = 1;
      });
  ASSERT_EQ(run.code, 0) << run.output;
  ASSERT_EQ(resizedAt, 1U);
  // After the resize every progress line fits in 30 columns.
  const std::size_t last = run.output.rfind("Device 1  monitor");
  ASSERT_NE(last, std::string::npos);
  const std::string line = run.output.substr(last, run.output.find('\x1b', last) - last);
  EXPECT_LE(line.size(), 29U) << line;
}

// --quiet: results and counts only; --verbose: each unit's traffic at the end.
TEST_F(CliE2E, QuietAndVerboseSayLessAndMore) {
  ASSERT_NO_FATAL_FAILURE(StartSim({QStringLiteral("--units"), QStringLiteral("2")}));
  QStringList quiet = Download16k();
  quiet << QStringLiteral("--quiet");
  const CliRun few = Cli(quiet);
  ASSERT_EQ(few.code, 0) << few.err.toStdString();
  EXPECT_EQ(few.out, QStringLiteral("Device 1  sim1  Velmir200-MT V14: download OK\n"
                                    "Device 2  sim2  Velmir200-MT V14: download OK\n"));

  QStringList verbose = Download16k();
  verbose << QStringLiteral("--verbose") << QStringLiteral("--units") << QStringLiteral("2");
  const CliRun more = Cli(verbose);
  ASSERT_EQ(more.code, 0) << more.err.toStdString();
  EXPECT_TRUE(Contains(more.out, "\nDevice 2  sim2: sent ")) << more.out.toStdString();
  EXPECT_TRUE(Contains(more.out, " bytes), received ")) << more.out.toStdString();
  EXPECT_FALSE(Contains(more.out, "Device 1  sim1: sent")) << more.out.toStdString();
}

TEST_F(CliE2E, DownloadReachesEveryUnitAndReportsInJson) {
  ASSERT_NO_FATAL_FAILURE(StartSim({QStringLiteral("--units"), QStringLiteral("3")}));
  QStringList args = Download16k();
  args << QStringLiteral("--json") << QStringLiteral("--units") << QStringLiteral("1,2");
  const CliRun run = Cli(args);
  ASSERT_EQ(run.code, 0) << run.err.toStdString();
  int results = 0;
  int lines = 0;
  for (const QString& line : run.out.split('\n', Qt::SkipEmptyParts)) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
    const QJsonObject event = doc.object();
    ASSERT_TRUE(event.contains(QStringLiteral("time")));
    const QString kind = event.value(QStringLiteral("event")).toString();
    if (kind == QStringLiteral("line")) ++lines;
    if (kind == QStringLiteral("result")) {
      ++results;
      EXPECT_TRUE(event.value(QStringLiteral("ok")).toBool());
      EXPECT_NE(event.value(QStringLiteral("channel")).toInt(), 3);
    }
  }
  EXPECT_EQ(results, 2);
  EXPECT_GT(lines, 5);
  EXPECT_TRUE(Contains(DumpOf(1, "counters.txt"), "offline_requests=1"));
  EXPECT_TRUE(Contains(DumpOf(3, "counters.txt"), "download_starts=0"));
}

// The run log as the log settings would have it: appended runs share one header; none
// writes nothing; an operator's file that cannot be written fails the run with status 5.
TEST_F(CliE2E, RunLogFollowsTheLogOptions) {
  ASSERT_NO_FATAL_FAILURE(StartSim({QStringLiteral("--units"), QStringLiteral("3")}));
  const QStringList search = {QStringLiteral("search"), QStringLiteral("--log"),
                              QStringLiteral("run.log"), QStringLiteral("--log-mode"),
                              QStringLiteral("append")};
  ASSERT_EQ(Cli(search).code, 0);
  ASSERT_EQ(Cli(search).code, 0);
  QFile log(work_.filePath(QStringLiteral("run.log")));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(log.readAll());
  EXPECT_EQ(text.count(QStringLiteral("Tarnex Log File!")), 1);
  EXPECT_EQ(text.count(QStringLiteral("Hello! Velmir200MT User!\r\n")), 2);

  ASSERT_EQ(Cli({QStringLiteral("search"), QStringLiteral("--log"), QStringLiteral("none")}).code,
            0);
  EXPECT_TRUE(QDir(work_.path()).entryList({QStringLiteral("MTx_*.log")}).isEmpty());

  const CliRun unwritable = Cli({QStringLiteral("search"), QStringLiteral("--log"),
                                 QStringLiteral("no-such-folder/run.log")});
  EXPECT_EQ(unwritable.code, 5);
  EXPECT_TRUE(Contains(unwritable.err, "no-such-folder/run.log")) << unwritable.err.toStdString();
}

// Fixed data goes into the image before the download, as "Config S/N Constant" writes it.
TEST_F(CliE2E, FixedDataReachesTheUnitsJob) {
  ASSERT_NO_FATAL_FAILURE(StartSim({QStringLiteral("--units"), QStringLiteral("1")}));
  QStringList bad = Download16k();
  bad << QStringLiteral("--fixed-data") << QStringLiteral("0xZZ:VELMIR");
  const CliRun refused = Cli(bad);
  EXPECT_EQ(refused.code, 2);
  EXPECT_TRUE(Contains(refused.err, "'0xZZ' is not a valid integer value"))
      << refused.err.toStdString();

  QStringList args = Download16k();
  args << QStringLiteral("--fixed-data") << QStringLiteral("0x0100:VELMIR");
  const CliRun run = Cli(args);
  ASSERT_EQ(run.code, 0) << run.err.toStdString();
  sim_.terminate();
  sim_.waitForFinished(kWaitMs);
  QFile job(Dump() + QStringLiteral("/unit1/job.bin"));
  ASSERT_TRUE(job.open(QIODevice::ReadOnly));
  EXPECT_EQ(job.readAll().mid(0x100, 6), QByteArray("VELMIR"));
}

// Download, then follow production until every unit has reached the quantity limit: the
// counts in the JSON stream equal what each simulated unit counted itself.
TEST_F(CliE2E, FollowedProductionCountsWhatTheUnitsCounted) {
  ASSERT_NO_FATAL_FAILURE(
      StartSim({QStringLiteral("--units"), QStringLiteral("3"), QStringLiteral("--cycle-ms"),
                QStringLiteral("30"), QStringLiteral("--fail-rate"), QStringLiteral("0.3")}));
  QStringList args = Download16k();
  args << QStringLiteral("--monitor") << QStringLiteral("--quantity") << QStringLiteral("4")
       << QStringLiteral("--json");
  const CliRun run = Cli(args);
  ASSERT_EQ(run.code, 0) << run.err.toStdString();
  std::map<int, std::pair<int, int>> counts;  // channel: ok, ng (0: all)
  for (const QString& line : run.out.split('\n', Qt::SkipEmptyParts)) {
    const QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
    ASSERT_FALSE(event.isEmpty()) << line.toStdString();
    if (event.value(QStringLiteral("event")).toString() != QStringLiteral("counts")) continue;
    counts[event.value(QStringLiteral("channel")).toInt()] = {
        event.value(QStringLiteral("ok")).toInt(), event.value(QStringLiteral("ng")).toInt()};
  }
  ASSERT_EQ(counts.size(), 4U);
  int ok = 0;
  int ng = 0;
  for (int unit = 1; unit <= 3; ++unit) {
    const QString dump = DumpOf(unit, "counters.txt");
    EXPECT_TRUE(
        Contains(dump, ("job_chips_ok=" + std::to_string(counts[unit].first) + "\n").c_str()))
        << "unit " << unit << ": " << dump.toStdString();
    EXPECT_TRUE(
        Contains(dump, ("job_chips_failed=" + std::to_string(counts[unit].second) + "\n").c_str()))
        << "unit " << unit << ": " << dump.toStdString();
    EXPECT_EQ(counts[unit].first, 4);
    ok += counts[unit].first;
    ng += counts[unit].second;
  }
  EXPECT_EQ(counts[0], std::make_pair(ok, ng));
}

// A unit whose cable is pulled and put back while it produces returns to its channel, goes
// back to production, and its counts go on: the run ends at the quantity as if nothing
// happened, and its counts are the unit's own.
TEST_F(CliE2E, AUnitRepluggedDuringProductionGoesOnWithItsCounts) {
  ASSERT_NO_FATAL_FAILURE(
      StartSim({QStringLiteral("--units"), QStringLiteral("1"), QStringLiteral("--cycle-ms"),
                QStringLiteral("30"), QStringLiteral("--unit"),
                QStringLiteral("1:replug-after-cycles=3:300")}));
  QStringList args = Download16k();
  args << QStringLiteral("--monitor") << QStringLiteral("--quantity") << QStringLiteral("8");
  const CliRun run = Cli(args);
  ASSERT_EQ(run.code, 0) << run.out.toStdString() << run.err.toStdString();
  EXPECT_TRUE(Contains(run.out, "Device 1 : Lost Device On Port sim1!")) << run.out.toStdString();
  EXPECT_TRUE(Contains(run.out, "Device 1 : Back to Off-Line Monitoring Mode!"));
  const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
  ASSERT_FALSE(lines.isEmpty());
  const QString total = lines.last();
  const int okCount = total.section('=', 1, 1).section(',', 0, 0).toInt();
  EXPECT_EQ(okCount, 8) << total.toStdString();
  EXPECT_TRUE(Contains(DumpOf(1, "counters.txt"), "job_chips_ok=8\n"));
}

// A unit replugged in the middle of a Download ends that Download as lost; it is found again
// afterwards under the same name.
TEST_F(CliE2E, AUnitRepluggedDuringADownloadEndsItAsLostAndIsFoundAgain) {
  ASSERT_NO_FATAL_FAILURE(
      StartSim({QStringLiteral("--units"), QStringLiteral("1"), QStringLiteral("--unit"),
                QStringLiteral("1:replug-after=3:200")}));
  const CliRun run = Cli(Download16k());
  EXPECT_EQ(run.code, 1) << run.out.toStdString() << run.err.toStdString();
  EXPECT_TRUE(Contains(run.out, "Device 1 : Lost Device On Port sim1!")) << run.out.toStdString();
  const CliRun search = Cli({QStringLiteral("search")});
  EXPECT_EQ(search.code, 0) << search.err.toStdString();
  EXPECT_TRUE(Contains(search.out, "\nDevice 1  sim1  Velmir200-MT V14\n"))
      << search.out.toStdString();
}

// A saved station layout puts each unit on its channel whatever the listing's order.
TEST_F(CliE2E, AStationLayoutPutsEachUnitOnItsChannel) {
  ASSERT_NO_FATAL_FAILURE(StartSim({QStringLiteral("--units"), QStringLiteral("2")}));
  QFile layout(work_.filePath(QStringLiteral("station.layout")));
  ASSERT_TRUE(layout.open(QIODevice::WriteOnly));
  layout.write("3 port:sim1\n1 port:sim2\n");
  layout.close();
  const CliRun search =
      Cli({QStringLiteral("search"), QStringLiteral("--layout"), QStringLiteral("station.layout"),
           QStringLiteral("--save-layout"), QStringLiteral("saved.layout")});
  EXPECT_EQ(search.code, 0) << search.err.toStdString();
  EXPECT_TRUE(Contains(search.out, "\nDevice 1  sim2  Velmir200-MT V14\n"))
      << search.out.toStdString();
  EXPECT_TRUE(Contains(search.out, "\nDevice 3  sim1  Velmir200-MT V14\n"));
  QFile saved(work_.filePath(QStringLiteral("saved.layout")));
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(saved.readAll());
  EXPECT_TRUE(Contains(text, "\n1 port:sim2\n3 port:sim1\n")) << text.toStdString();

  layout.open(QIODevice::WriteOnly);
  layout.write("9 port:sim1\n");
  layout.close();
  const CliRun bad =
      Cli({QStringLiteral("search"), QStringLiteral("--layout"), QStringLiteral("station.layout")});
  EXPECT_EQ(bad.code, 2);
  EXPECT_TRUE(Contains(bad.err, "station.layout: line 1: channel must be 1 to 8"))
      << bad.err.toStdString();
}

// --cycles ends a followed run once that many cycles have finished on all units together.
TEST_F(CliE2E, FollowingStopsAfterTheGivenCycles) {
  ASSERT_NO_FATAL_FAILURE(StartSim({QStringLiteral("--units"), QStringLiteral("2"),
                                    QStringLiteral("--cycle-ms"), QStringLiteral("30")}));
  QStringList args = Download16k();
  args << QStringLiteral("--monitor") << QStringLiteral("--cycles") << QStringLiteral("10");
  const CliRun run = Cli(args);
  ASSERT_EQ(run.code, 0) << run.err.toStdString();
  const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_TRUE(lines.last().startsWith(QStringLiteral("Total: OK="))) << run.out.toStdString();
  const QString total = lines.last();
  const int okCount = total.section('=', 1, 1).section(',', 0, 0).toInt();
  const int ngCount = total.section('=', 2, 2).section('.', 0, 0).toInt();
  EXPECT_GE(okCount + ngCount, 10) << total.toStdString();
}

TEST_F(CliE2E, ReadWritesTheChipOfUnitOne) {
  ASSERT_NO_FATAL_FAILURE(StartSim({QStringLiteral("--units"), QStringLiteral("1")}));
  const CliRun program =
      Cli({QStringLiteral("program"), QStringLiteral("--chip"), QStringLiteral("MT5715xx"),
           QStringLiteral("--image"), QStringLiteral("sample_app_8k.bin")});
  ASSERT_EQ(program.code, 0) << program.err.toStdString();
  EXPECT_TRUE(Contains(program.out, "Counter : 1"));
  const CliRun read =
      Cli({QStringLiteral("read"), QStringLiteral("--chip"), QStringLiteral("MT5715xx"),
           QStringLiteral("--out"), QStringLiteral("chip.bin")});
  ASSERT_EQ(read.code, 0) << read.err.toStdString();
  QFile chip(work_.filePath(QStringLiteral("chip.bin")));
  ASSERT_TRUE(chip.open(QIODevice::ReadOnly));
  QFile image(work_.filePath(QStringLiteral("sample_app_8k.bin")));
  ASSERT_TRUE(image.open(QIODevice::ReadOnly));
  const QByteArray written = image.readAll();
  EXPECT_EQ(chip.readAll().left(written.size()), written);
}

TEST_F(CliE2E, SigintStopsMonitoringCleanly) {
  // Three units: with the greeting, three checks, three finds and the monitoring line the
  // pane has the lines that an automatic run log needs.
  ASSERT_NO_FATAL_FAILURE(StartSim({QStringLiteral("--units"), QStringLiteral("3")}));
  const CliRun run = Cli({QStringLiteral("monitor")}, [](QProcess& cli) {
    QByteArray out;
    while (!out.contains("Enter to Off-Line Monitoring Mode!")) {
      if (!cli.waitForReadyRead(kWaitMs)) return;
      out += cli.readAllStandardOutput();
    }
    SignalIfRunning(cli, SIGINT);
  });
  EXPECT_EQ(run.code, 130) << run.err.toStdString();
  EXPECT_TRUE(Contains(run.out, "Total: OK=")) << run.out.toStdString();
  EXPECT_TRUE(QDir(work_.path()).entryList({QStringLiteral("MTx_*.log")}).size() == 1)
      << "the run log is written on a stop too";
}

TEST_F(CliE2E, UpgradeAndVerifyTheFirmware) {
  ASSERT_NO_FATAL_FAILURE(StartSim({QStringLiteral("--units"), QStringLiteral("1")}));
  const CliRun upgrade = Cli({QStringLiteral("upgrade")});
  EXPECT_EQ(upgrade.code, 0) << upgrade.out.toStdString() << upgrade.err.toStdString();
  const CliRun verify =
      Cli({QStringLiteral("verify"), QStringLiteral("--port"), QStringLiteral("sim1")});
  EXPECT_EQ(verify.code, 0) << verify.out.toStdString() << verify.err.toStdString();
  const CliRun elsewhere =
      Cli({QStringLiteral("verify"), QStringLiteral("--port"), QStringLiteral("sim7")});
  EXPECT_EQ(elsewhere.code, 4);
  EXPECT_TRUE(Contains(elsewhere.err, "port sim7 is not listed"));
}

// The record lines of a folder's production records (header lines left out).
int RecordLines(const QString& folder) {
  int lines = 0;
  for (const QString& name : QDir(folder).entryList({QStringLiteral("Production_*.csv")})) {
    QFile file(folder + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly)) continue;
    lines += static_cast<int>(file.readAll().count("\r\n")) - 1;
  }
  return lines;
}

// "Total: OK=a, NG=b" of a run's standard output: a + b, or -1 without the line.
int FinishedOf(const CliRun& run) {
  const QRegularExpressionMatch total =
      QRegularExpression(QStringLiteral("Total: OK=(\\d+), NG=(\\d+)")).match(run.out);
  return total.hasMatch() ? total.captured(1).toInt() + total.captured(2).toInt() : -1;
}

// What the closing summary says is missing from the production record, or -1.
int MissingOf(const CliRun& run) {
  const QRegularExpressionMatch missing =
      QRegularExpression(QStringLiteral("(\\d+) production record line\\(s\\) missing"))
          .match(run.err);
  return missing.hasMatch() ? missing.captured(1).toInt() : -1;
}

// Eight units fill a small file system while they produce: production goes on to the
// quantity, every chip is either in the record or counted as missing in the summary, and the
// run ends with status 5 naming the files.
TEST_F(CliE2E, ARecordOnAFullFolderEndsTheRunWithStatus5AndASummary) {
  const QString small = work_.filePath(QStringLiteral("small"));
  testing_support::ScratchMount mount(small.toStdString(), "64k");
  if (!mount.Mounted()) GTEST_SKIP() << mount.Why();
  ASSERT_TRUE(QFile::copy(work_.filePath(QStringLiteral("MT5725_BootloaderV4.bin")),
                          small + QStringLiteral("/MT5725_BootloaderV4.bin")));
  ASSERT_NO_FATAL_FAILURE(
      StartSim({QStringLiteral("--units"), QStringLiteral("8"), QStringLiteral("--cycle-ms"),
                QStringLiteral("5"), QStringLiteral("--fail-rate"), QStringLiteral("0.05")}));
  QStringList args = Download16k();
  args << QStringLiteral("--monitor") << QStringLiteral("--quantity") << QStringLiteral("300")
       << QStringLiteral("--log") << QStringLiteral("none") << QStringLiteral("--workdir") << small;
  const CliRun run = Cli(args);
  EXPECT_EQ(run.code, 5) << run.err.toStdString();
  const int finished = FinishedOf(run);
  EXPECT_GE(finished, 8 * 300) << run.out.toStdString();
  const int written = RecordLines(small);
  EXPECT_GT(finished - written, 0) << "64 KB cannot hold them all";
  EXPECT_EQ(MissingOf(run), finished - written) << run.err.toStdString();
  EXPECT_TRUE(Contains(run.err, "files not written: ")) << run.err.toStdString();
  EXPECT_TRUE(Contains(run.err, "Production_")) << run.err.toStdString();
  EXPECT_TRUE(Contains(run.err, "No space left on device")) << run.err.toStdString();
}

// velmir-cli killed outright while eight units produce fast: the record holds whole lines
// only, and no finished chip before the last line is missing (the totals count up by one).
TEST_F(CliE2E, TheRecordIsWholeAfterAKill) {
  ASSERT_NO_FATAL_FAILURE(
      StartSim({QStringLiteral("--units"), QStringLiteral("8"), QStringLiteral("--cycle-ms"),
                QStringLiteral("2"), QStringLiteral("--fail-rate"), QStringLiteral("0.1")}));
  QStringList args = Download16k();
  args << QStringLiteral("--monitor") << QStringLiteral("--log") << QStringLiteral("none");
  const CliRun run = Cli(args, [this](QProcess& cli) {
    for (int wait = 0; wait < 600 && RecordLines(work_.path()) < 400; ++wait) {
      cli.waitForFinished(50);
      cli.readAll();
    }
    ASSERT_GT(cli.processId(), 0) << "velmir-cli ended on its own";
    SignalIfRunning(cli, SIGKILL);
  });
  EXPECT_EQ(run.code, -1) << "killed";
  const QStringList names = QDir(work_.path()).entryList({QStringLiteral("Production_*.csv")});
  ASSERT_EQ(names.size(), 1);
  QFile file(work_.filePath(names[0]));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  ASSERT_TRUE(text.endsWith("\r\n")) << "a torn last line: " << text.right(200).toStdString();
  const QList<QByteArray> lines = text.chopped(1).split('\n');
  ASSERT_GE(lines.size(), 401);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    ASSERT_TRUE(lines[i].endsWith('\r')) << lines[i].toStdString();
    const QList<QByteArray> fields = lines[i].chopped(1).split(',');
    ASSERT_EQ(fields.size(), 24) << lines[i].toStdString();
    ASSERT_EQ(fields[8].toInt() + fields[9].toInt(), i) << lines[i].toStdString();
  }
}

// A link planted at the day's record while units produce is never written through: every
// later line is missing, the link's target stays as it was, and the run says so once, with
// status 5. (A link there before the run stops it before any unit: see CliWorkFolder.)
TEST_F(CliE2E, ALinkPlantedAtTheRecordLosesEveryLaterLineWithStatus5) {
  const QString target = work_.filePath(QStringLiteral("elsewhere.txt"));
  {
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("keep\n");
  }
  const QString day = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
  const QString record = work_.filePath(QStringLiteral("Production_%1.csv").arg(day));
  const QString kept = work_.filePath(QStringLiteral("kept.csv"));
  ASSERT_NO_FATAL_FAILURE(StartSim({QStringLiteral("--units"), QStringLiteral("2"),
                                    QStringLiteral("--cycle-ms"), QStringLiteral("40")}));
  QStringList args = Download16k();
  args << QStringLiteral("--monitor") << QStringLiteral("--quantity") << QStringLiteral("25")
       << QStringLiteral("--log") << QStringLiteral("none");
  const CliRun run = Cli(args, [&](QProcess& cli) {
    for (int wait = 0; wait < 600 && RecordLines(work_.path()) < 2; ++wait) {
      cli.waitForFinished(20);
      cli.readAll();
    }
    // The lines so far stay under another name; the link takes the record's name at once.
    ASSERT_EQ(::link(record.toLocal8Bit().constData(), kept.toLocal8Bit().constData()), 0);
    const QString planted = work_.filePath(QStringLiteral("planted.lnk"));
    ASSERT_TRUE(QFile::link(target, planted));
    ASSERT_EQ(::rename(planted.toLocal8Bit().constData(), record.toLocal8Bit().constData()), 0);
  });
  EXPECT_EQ(run.code, 5) << run.err.toStdString();
  QFile keptFile(kept);
  ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
  const int written = static_cast<int>(keptFile.readAll().count("\r\n")) - 1;
  EXPECT_GE(FinishedOf(run), 50);
  EXPECT_GT(MissingOf(run), 0) << run.err.toStdString();
  EXPECT_EQ(MissingOf(run), FinishedOf(run) - written) << run.err.toStdString();
  EXPECT_EQ(run.err.count(QStringLiteral("Write Production Record error!")), 1)
      << "told once while it keeps failing: " << run.err.toStdString();
  QFile file(target);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("keep\n"));
}

// A download without --monitor waits for a unit that never answers; the other unit produces
// meanwhile, and the run tells the counts it recorded.
TEST_F(CliE2E, DownloadWithoutMonitorTellsWhatWasProducedMeanwhile) {
  ASSERT_NO_FATAL_FAILURE(
      StartSim({QStringLiteral("--units"), QStringLiteral("2"), QStringLiteral("--cycle-ms"),
                QStringLiteral("30"), QStringLiteral("--unit"), QStringLiteral("2:faults-after=1"),
                QStringLiteral("--unit"), QStringLiteral("2:silent")}));
  const CliRun run = Cli(Download16k());
  EXPECT_EQ(run.code, 1) << run.err.toStdString();
  EXPECT_TRUE(Contains(run.out, "\nDevice 1: OK=")) << run.out.toStdString();
  EXPECT_GT(FinishedOf(run), 0) << run.out.toStdString();
  EXPECT_EQ(FinishedOf(run), RecordLines(work_.path()));
}

// A run log to append to and a trace file that another user made in our folder are never
// written: the run says why and ends with status 5, and their files stay as they were.
TEST_F(CliE2E, AnotherUsersLogAndTraceAreNotAppendedTo) {
  testing_support::OtherUser other;
  if (!other.Made()) GTEST_SKIP() << other.Why();
  const QString log = work_.filePath(QStringLiteral("theirs.log"));
  const QString trace = work_.filePath(QStringLiteral("theirs.trace"));
  for (const QString& name : {log, trace}) {
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("theirs\n");
    file.close();
    ASSERT_EQ(::chown(name.toLocal8Bit().constData(), other.Uid(), other.Gid()), 0);
  }
  ASSERT_NO_FATAL_FAILURE(StartSim({QStringLiteral("--units"), QStringLiteral("1")}));
  qputenv("VELMIR_TRACE", trace.toLocal8Bit());
  const CliRun run = Cli({QStringLiteral("search"), QStringLiteral("--log"), log,
                          QStringLiteral("--log-mode"), QStringLiteral("append")});
  qunsetenv("VELMIR_TRACE");
  EXPECT_EQ(run.code, 5) << run.err.toStdString();
  EXPECT_TRUE(Contains(run.err, "refused: the file belongs to another user"))
      << run.err.toStdString();
  EXPECT_TRUE(Contains(run.err, "files not written: ")) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains(log) && run.err.contains(trace)) << run.err.toStdString();
  for (const QString& name : {log, trace}) {
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("theirs\n")) << name.toStdString();
  }
}

// A FIFO as the image is read without hanging the command line: nothing sent within the
// quiet time is refused as a missing image (3), and SIGINT while it waits ends the run (130).
// An image named as binary whose whole text is records is refused before any port is opened
// (status 3, naming the format and --raw); --raw loads its bytes. A real binary that starts
// with ':' or 'S' is no record text and loads as it is.
TEST_F(CliE2E, RecordTextNamedAsBinaryIsRefusedUnlessRaw) {
  // The first records of a sample, small enough for the chip when taken as bytes.
  const auto copy = [this](const char* from, const char* to, char first = 0) {
    QFile in(work_.filePath(QString::fromUtf8(from)));
    EXPECT_TRUE(in.open(QIODevice::ReadOnly));
    QByteArray bytes = in.readAll();
    if (first != 0) {
      bytes[0] = first;
    } else {
      const QList<QByteArray> lines = bytes.split('\n');
      bytes = lines.mid(0, 20).join('\n') + '\n' + lines[lines.size() - 2] + '\n';
    }
    QFile out(work_.filePath(QString::fromUtf8(to)));
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
  };
  copy("sample_app_16k.hex", "hex.bin");
  copy("sample_app_16k.s19", "srec.BIN");
  copy("sample_app_16k.bin", "colon.bin", ':');
  copy("sample_app_16k.bin", "s.bin", 'S');
  ASSERT_NO_FATAL_FAILURE(StartSim({QStringLiteral("--units"), QStringLiteral("2")}));
  ASSERT_NO_FATAL_FAILURE(WatchPortOpens());
  const struct {
    const char* image;
    QStringList more;
    int code;
    const char* says;  // the refusal
  } cases[] = {
      {"hex.bin",
       {},
       3,
       "\"hex.bin\" is named as a binary file but holds Intel HEX text; name it .hex, .ihx or "
       ".ihex to read it as Intel HEX. Give --raw to load its bytes as they are."},
      {"srec.BIN",
       {QStringLiteral("--json")},
       3,
       "holds Motorola S-record text; name it .s19, .s28, .s37, .srec, .mot or .s to read it as "
       "Motorola S-record. Give --raw"},
      {"hex.bin", {QStringLiteral("--raw")}, 0, ""},
      {"colon.bin", {}, 0, ""},
      {"s.bin", {}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.image) + " " + c.more.join(' ').toStdString());
    const CliRun run = Cli(QStringList{QStringLiteral("download"), QStringLiteral("--chip"),
                                       QStringLiteral("MT5725xx"), QStringLiteral("--image"),
                                       QString::fromUtf8(c.image)} +
                           c.more);
    EXPECT_EQ(run.code, c.code) << run.err.toStdString();
    if (c.code != 0) {
      // With --json the box is an event on standard output.
      EXPECT_TRUE(Contains(run.err + run.out, c.says)) << run.err.toStdString();
      EXPECT_EQ(PortOpens(), 0) << "refused before any port";
    } else {
      EXPECT_FALSE(Contains(run.err, "is named as a binary file")) << run.err.toStdString();
      EXPECT_GT(PortOpens(), 0);
    }
  }
}

TEST_F(CliE2E, AFifoAsTheImageNeverHangsTheRun) {
  const QString fifo = work_.filePath(QStringLiteral("app.bin"));
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  ASSERT_NO_FATAL_FAILURE(StartSim({QStringLiteral("--units"), QStringLiteral("1")}));
  const QStringList args = {QStringLiteral("download"), QStringLiteral("--chip"),
                            QStringLiteral("MT5725xx"), QStringLiteral("--image"), fifo};
  const CliRun quiet = Cli(args);
  EXPECT_EQ(quiet.code, 3) << quiet.err.toStdString();
  EXPECT_TRUE(Contains(quiet.err, "no data within 5 s")) << quiet.err.toStdString();

  const CliRun stopped = Cli(args, [](QProcess& cli) {
    QByteArray out;
    while (!out.contains("Load Firmware file of")) {
      if (!cli.waitForReadyRead(kWaitMs)) return;
      out += cli.readAllStandardOutput();
    }
    cli.waitForReadyRead(300);  // inside the wait now
    SignalIfRunning(cli, SIGINT);
  });
  EXPECT_EQ(stopped.code, 130) << stopped.err.toStdString();
}

// ---- Every request, read back by the independent wire decoder ---------------------------

namespace wire = velmir::test::wire;

struct CliWireCase {
  const char* label;
  const char* chip;
  QStringList jobOptions;    // download, program and read
  QStringList imageOptions;  // download and program
  wire::FormChoice form;     // the same options, as the test computes with them
  const char* image = "sample_app_16k.bin";
};

wire::FormChoice CliChanged() {
  wire::FormChoice f;
  f.voltageIndex = 0;
  f.clockIndex = 5;
  f.powerOnMs = 250;
  f.powerDownMs = 730;
  f.shutVdd = false;
  f.notBlankError = true;
  f.autoDetect = true;
  f.chipInMs = 815;
  f.takeOffMs = 1200;
  f.clockOut = false;
  f.quantityOn = true;
  f.quantity = 777;
  f.deviceAddress = 0x3C;
  f.snOn = true;
  f.snStart = 0x1000;
  f.snIncrement = 3;
  f.snAddress = 0x2FF0;
  f.snAscii = true;
  f.snDecimal = true;
  f.fixedData = {{0x1000, "LOT-42"}};
  return f;
}

const CliWireCase kCliWireCases[] = {
    {"MT57Defaults", "MT5725xx", {}, {}, wire::FormChoice{}},
    // The one chip whose bootloader file holds its bytes in reverse order.
    {"MT5715ReversedLoader", "MT5715xx", {}, {}, wire::FormChoice{}, "sample_app_8k.bin"},
    {"MT58ChangedOptions",
     "MT5815xx",
     {"--voltage",
      "3.3",
      "--i2c-clock",
      "1000",
      "--power-on-ms",
      "250",
      "--power-down-ms",
      "730",
      "--keep-power",
      "--not-blank-error",
      "--auto-detect",
      "--chip-in-ms",
      "815",
      "--take-off-ms",
      "1200",
      "--no-clock-out",
      "--quantity",
      "777",
      "--device-address",
      "0x3C",
      "--sn",
      "0x1000",
      "--sn-increment",
      "3",
      "--sn-address",
      "0x2FF0",
      "--sn-ascii",
      "--sn-decimal"},
     {"--fixed-data", "0x1000:LOT-42"},
     CliChanged()},
};

// What the units read from their lines (velmir-sim --capture), decoded by the tests' own
// decoder: the bytes that reached them, not what velmir-cli's trace says it meant to send.
class CliWireE2E : public CliE2E, public ::testing::WithParamInterface<CliWireCase> {
 protected:
  void SetUp() override {
    CliE2E::SetUp();
    capture_ = work_.filePath(QStringLiteral("capture")).toStdString();
  }

  std::vector<std::uint8_t> ReadBytes(const QString& name) {
    QFile file(work_.filePath(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  }

  // Requests other than identify that unit `unit` has read.
  std::size_t Read(int unit) {
    return wire::WithoutIdentify(wire::DecodeCapture(capture_, unit)).size();
  }

  std::filesystem::path capture_;
};

TEST_P(CliWireE2E, EveryRequestOfEveryCommandCarriesTheJob) {
  const CliWireCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(
      StartSim({QStringLiteral("--units"), QStringLiteral("2"), QStringLiteral("--cycle-ms"),
                QStringLiteral("600000"), QStringLiteral("--capture"),
                QString::fromStdString(capture_.string())}));
  const QStringList chip{QStringLiteral("--chip"), QString::fromUtf8(c.chip)};
  const QStringList image{QStringLiteral("--image"), QString::fromUtf8(c.image)};

  const CliRun download =
      Cli(QStringList{QStringLiteral("download")} + chip + image + c.jobOptions + c.imageOptions);
  ASSERT_EQ(download.code, 0) << download.out.toStdString() << download.err.toStdString();
  const CliRun program =
      Cli(QStringList{QStringLiteral("program")} + chip + image + c.jobOptions + c.imageOptions);
  ASSERT_EQ(program.code, 0) << program.out.toStdString() << program.err.toStdString();
  const std::size_t before = Read(2);
  const CliRun monitor = Cli({QStringLiteral("monitor")}, [&](QProcess& cli) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!(Read(1) > before && Read(2) > before) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    SignalIfRunning(cli, SIGINT);
  });
  EXPECT_EQ(monitor.code, 130);
  const CliRun read = Cli(QStringList{QStringLiteral("read")} + chip + c.jobOptions +
                          QStringList{QStringLiteral("--out"), QStringLiteral("chip.bin")});
  ASSERT_EQ(read.code, 0) << read.out.toStdString() << read.err.toStdString();

  const bool mt58 = QString::fromUtf8(c.chip).startsWith(QStringLiteral("MT58"));
  const std::optional<wire::ChipRow> row = wire::RowFor(mt58, c.chip);
  ASSERT_TRUE(row.has_value());
  const std::vector<std::uint8_t> boot = ReadBytes(QString::fromUtf8(row->bootFile));
  const wire::Expected job =
      wire::ExpectJob(*row, c.chip, ReadBytes(QString::fromUtf8(c.image)), boot, c.form);
  // Each run is a new program: the read finds no image loaded.
  const wire::Expected noImage = wire::ExpectJob(*row, c.chip, {}, boot, c.form);

  wire::ExpectTwoUnitRun(capture_, job, noImage);
}

INSTANTIATE_TEST_SUITE_P(Jobs, CliWireE2E, ::testing::ValuesIn(kCliWireCases),
                         [](const ::testing::TestParamInfo<CliWireCase>& info) {
                           return std::string(info.param.label);
                         });

// The line's events with serial ranges split: one "chip" event per record line with the
// same digest and numbers, per-channel counts equal to the units' own, and eight units that
// make two good chips each write sixteen distinct serial numbers, as the record derives them.
TEST_F(CliE2E, ChipEventsFollowTheRecordAndSplitRangesNeverCollide) {
  ASSERT_NO_FATAL_FAILURE(
      StartSim({QStringLiteral("--units"), QStringLiteral("8"), QStringLiteral("--cycle-ms"),
                QStringLiteral("30"), QStringLiteral("--fail-rate"), QStringLiteral("0.2")}));
  QStringList args = Download16k();
  args << QStringLiteral("--monitor") << QStringLiteral("--quantity") << QStringLiteral("2")
       << QStringLiteral("--sn") << QStringLiteral("1000") << QStringLiteral("--sn-split")
       << QStringLiteral("--operator") << QStringLiteral("Anna") << QStringLiteral("--json");
  const CliRun run = Cli(args);
  ASSERT_EQ(run.code, 0) << run.err.toStdString();
  std::map<int, int> chipsOf, okOf, lastOk;
  std::map<int, QString> digestOf;
  int found = 0;
  for (const QString& line : run.out.split('\n', Qt::SkipEmptyParts)) {
    const QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
    ASSERT_FALSE(event.isEmpty()) << line.toStdString();
    const QString kind = event.value(QStringLiteral("event")).toString();
    EXPECT_FALSE(kind == QStringLiteral("line") &&
                 event.value(QStringLiteral("text"))
                     .toString()
                     .contains(QStringLiteral("all units start at the same serial number")));
    if (kind == QStringLiteral("found")) ++found;
    if (kind == QStringLiteral("counts")) {
      okOf[event.value(QStringLiteral("channel")).toInt()] =
          event.value(QStringLiteral("ok")).toInt();
    }
    if (kind != QStringLiteral("chip")) continue;
    const int channel = event.value(QStringLiteral("channel")).toInt();
    ++chipsOf[channel];
    lastOk[channel] = event.value(QStringLiteral("channel_ok")).toInt();
    EXPECT_EQ(event.value(QStringLiteral("sn_start")).toInt(), 1000 + channel - 1);
    EXPECT_EQ(event.value(QStringLiteral("sn_increment")).toInt(), 8);
    const QString digest = event.value(QStringLiteral("job_sha256")).toString();
    EXPECT_EQ(digest.size(), 64);
    if (digestOf.count(channel) != 0) {
      EXPECT_EQ(digestOf[channel], digest);
    }
    digestOf[channel] = digest;
  }
  EXPECT_EQ(found, 8);
  ASSERT_EQ(chipsOf.size(), 8U);
  int chips = 0;
  for (const auto& [channel, count] : chipsOf) {
    chips += count;
    EXPECT_EQ(lastOk[channel], okOf[channel]) << channel;
    EXPECT_EQ(okOf[channel], 2) << channel;
  }
  EXPECT_EQ(RecordLines(work_.path()), chips);

  // The record's columns: one line per chip event, with the station, operator and digest.
  const QStringList names = QDir(work_.path()).entryList({QStringLiteral("Production_*.csv")});
  ASSERT_EQ(names.size(), 1);
  QFile record(work_.filePath(names[0]));
  ASSERT_TRUE(record.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = record.readAll().split('\n');
  ASSERT_TRUE(lines[0].startsWith("time,channel,port,unit,"));
  ASSERT_TRUE(lines[0].trimmed().endsWith(
      "station,operator,work_order,job_sha256,usb_serial,sn_start,sn_increment,job_name,job_id"));
  for (qsizetype i = 1; i < lines.size(); ++i) {
    if (lines[i].trimmed().isEmpty()) continue;
    const QList<QByteArray> f = lines[i].trimmed().split(',');
    ASSERT_EQ(f.size(), 24) << lines[i].toStdString();
    EXPECT_FALSE(f[15].isEmpty());
    EXPECT_EQ(f[16], "Anna");
    EXPECT_EQ(QString::fromLatin1(f[18]), digestOf[f[1].toInt()]);
  }

  std::set<QString> numbers;
  int given = 0;
  DumpOf(1, "counters.txt");  // the simulator writes its dump as it ends
  for (int unit = 1; unit <= 8; ++unit) {
    const QStringList serials = DumpOf(unit, "serials.txt").split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(serials.size(), 3) << "two good chips: " << serials.join('|').toStdString();
    for (qsizetype k = 1; k < serials.size(); ++k) {
      numbers.insert(serials[k].section(' ', 1, 1));
      ++given;
    }
  }
  EXPECT_EQ(given, 16);
  EXPECT_EQ(numbers.size(), 16U) << "a number was given twice";
}

TEST_F(CliE2E, WithoutTheSplitThePaneSaysTheUnitsCollide) {
  ASSERT_NO_FATAL_FAILURE(StartSim({QStringLiteral("--units"), QStringLiteral("2")}));
  QStringList args = Download16k();
  args << QStringLiteral("--sn") << QStringLiteral("1000");
  const CliRun run = Cli(args);
  ASSERT_EQ(run.code, 0) << run.err.toStdString();
  EXPECT_EQ(run.out.count(QStringLiteral("all units start at the same serial number")), 1)
      << run.out.toStdString();
  // Past 16 bits the split is refused before anything is sent.
  args << QStringLiteral("--sn-split") << QStringLiteral("--sn-increment")
       << QStringLiteral("0x8000");
  const CliRun refused = Cli(args);
  EXPECT_EQ(refused.code, 2);
  EXPECT_TRUE(Contains(refused.err, "cannot be split")) << refused.err.toStdString();
}

// Two gangs on one PC: sixteen simulated units in one port table, two velmir-cli runs at once,
// each on its own eight ports; neither touches the other's units. A search that sees all
// sixteen names the eight it leaves out.
TEST_F(CliE2E, TwoInstancesShareSixteenUnits) {
  ASSERT_NO_FATAL_FAILURE(StartSim({QStringLiteral("--units"), QStringLiteral("8")}));
  QProcess second;
  second.setProcessChannelMode(QProcess::MergedChannels);
  second.start(QStringLiteral(VELMIR_SIM_PATH),
               {QStringLiteral("--dump"), work_.filePath(QStringLiteral("dump2")),
                QStringLiteral("--units"), QStringLiteral("8")});
  ASSERT_TRUE(second.waitForStarted(kWaitMs));
  QByteArray said;
  while (!said.contains("ready\n")) {
    ASSERT_TRUE(second.waitForReadyRead(kWaitMs)) << said.toStdString();
    said += second.readAll();
  }
  const CliRun search = Cli({QStringLiteral("search")});
  EXPECT_TRUE(Contains(search.out,
                       "Ports left out (8 channels): sim9, sim10, sim11, sim12, sim13, sim14, "
                       "sim15, sim16"))
      << search.out.toStdString();
  // A port asked for and not there stops the run: the next one would take its channel.
  const CliRun missing =
      Cli({QStringLiteral("search"), QStringLiteral("--ports"), QStringLiteral("sim1,sim40,sim2")});
  EXPECT_EQ(missing.code, 4);
  EXPECT_TRUE(Contains(missing.err, "port sim40 is not listed")) << missing.err.toStdString();

  auto gang = [&](const char* station, int first) {
    QStringList ports;
    for (int n = first; n < first + 8; ++n) ports << QStringLiteral("sim%1").arg(n);
    QStringList args = Download16k();
    args << QStringLiteral("--ports") << ports.join(',') << QStringLiteral("--station")
         << QString::fromUtf8(station) << QStringLiteral("--log") << QStringLiteral("none");
    return args;
  };
  QProcess a, b;
  for (auto [process, args] :
       {std::pair{&a, gang("gang-a", 1)}, std::pair{&b, gang("gang-b", 9)}}) {
    process->setWorkingDirectory(work_.path());
    process->start(QStringLiteral(VELMIR_CLI_PATH), args);
    ASSERT_TRUE(process->waitForStarted(kWaitMs));
  }
  ASSERT_TRUE(a.waitForFinished(kWaitMs));
  ASSERT_TRUE(b.waitForFinished(kWaitMs));
  EXPECT_EQ(a.exitCode(), 0) << a.readAllStandardError().toStdString();
  EXPECT_EQ(b.exitCode(), 0) << b.readAllStandardError().toStdString();
  const QString outA = QString::fromUtf8(a.readAllStandardOutput());
  const QString outB = QString::fromUtf8(b.readAllStandardOutput());
  EXPECT_TRUE(Contains(outA, "Checking Device 8 In sim8")) << outA.toStdString();
  EXPECT_TRUE(Contains(outB, "Checking Device 8 In sim16")) << outB.toStdString();
  EXPECT_FALSE(Contains(outB, "In sim1.")) << outB.toStdString();
  second.terminate();
  ASSERT_TRUE(second.waitForFinished(kWaitMs));
  for (int unit = 1; unit <= 8; ++unit) {
    EXPECT_TRUE(Contains(DumpOf(unit, "counters.txt"), "download_starts=1\n")) << unit;
    QFile other(work_.filePath(QStringLiteral("dump2/unit%1/counters.txt").arg(unit)));
    ASSERT_TRUE(other.open(QIODevice::ReadOnly)) << unit;
    EXPECT_TRUE(other.readAll().contains("download_starts=1\n")) << unit;
  }
}

// The central store in a real run: eight units produce, every record line reaches the
// database once, and the run says so in "db" events without the connection's password (given
// in VELMIR_DB: on the command line a password is refused).
TEST_F(CliE2E, EveryRecordLineReachesTheDatabase) {
  testing_support::PgCluster db;
  if (!db.Available()) GTEST_SKIP() << db.Why();
  ASSERT_TRUE(db.Start());
  ASSERT_NO_FATAL_FAILURE(
      StartSim({QStringLiteral("--units"), QStringLiteral("8"), QStringLiteral("--cycle-ms"),
                QStringLiteral("30"), QStringLiteral("--fail-rate"), QStringLiteral("0.2")}));
  QStringList args = Download16k();
  args << QStringLiteral("--monitor") << QStringLiteral("--quantity") << QStringLiteral("3")
       << QStringLiteral("--station") << QStringLiteral("line-7") << QStringLiteral("--json");
  qputenv("VELMIR_DB", QByteArray::fromStdString(db.ConnInfo() + " password=Hush-5521"));
  const CliRun run = Cli(args);
  qunsetenv("VELMIR_DB");
  ASSERT_EQ(run.code, 0) << run.err.toStdString();
  EXPECT_FALSE(run.out.contains(QStringLiteral("Hush-5521")));
  EXPECT_FALSE(run.err.contains(QStringLiteral("Hush-5521")));
  long long stored = -1;
  bool up = false;
  for (const QString& line : run.out.split('\n', Qt::SkipEmptyParts)) {
    const QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
    if (event.value(QStringLiteral("event")).toString() != QStringLiteral("db")) continue;
    up = up || event.value(QStringLiteral("state")).toString() == QStringLiteral("up");
    stored = event.value(QStringLiteral("lines_stored")).toInteger();
  }
  EXPECT_TRUE(up) << run.out.toStdString();
  const int lines = RecordLines(work_.path());
  EXPECT_GE(lines, 24);
  EXPECT_EQ(stored, lines);
  EXPECT_EQ(db.Query("SELECT count(*) FROM production_record WHERE station = 'line-7'"),
            std::to_string(lines));
  EXPECT_EQ(db.Query("SELECT count(DISTINCT line_station) FROM production_record"), "1");

  // The report across stations reads them back.
  const CliRun report = Cli(
      {QStringLiteral("report"), QStringLiteral("--db"), QString::fromStdString(db.ConnInfo())});
  ASSERT_EQ(report.code, 0) << report.err.toStdString();
  EXPECT_TRUE(report.out.contains(QStringLiteral("Total")));
}

// A FIFO named like a record beside the run's own: the central store's sender tells it
// (never waiting on it), and SIGINT ends the run at once, the database given no more than its
// drain.
TEST_F(CliE2E, AFifoNamedLikeARecordNeverHoldsARunThatStores) {
  testing_support::PgCluster db;
  if (!db.Available()) GTEST_SKIP() << db.Why();
  ASSERT_TRUE(db.Start());
  const QString fifo = work_.filePath(QStringLiteral("Production_2000-01-01.csv"));
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  ASSERT_NO_FATAL_FAILURE(StartSim({QStringLiteral("--units"), QStringLiteral("2"),
                                    QStringLiteral("--cycle-ms"), QStringLiteral("30")}));
  QStringList args = Download16k();
  args << QStringLiteral("--monitor") << QStringLiteral("--json");
  qputenv("VELMIR_DB", QByteArray::fromStdString(db.ConnInfo()));
  std::chrono::steady_clock::time_point signalled;
  const CliRun run = Cli(args, [&](QProcess& cli) {
    for (int wait = 0; wait < 600 && RecordLines(work_.path()) < 4; ++wait) {
      cli.waitForFinished(20);
    }
    signalled = std::chrono::steady_clock::now();
    SignalIfRunning(cli, SIGINT);
  });
  const auto took = std::chrono::steady_clock::now() - signalled;
  qunsetenv("VELMIR_DB");
  EXPECT_EQ(run.code, 130) << run.err.toStdString();
  EXPECT_LT(took, std::chrono::seconds(3)) << "the run ends at once";
  bool told = false;
  for (const QString& line : run.out.split('\n', Qt::SkipEmptyParts)) {
    const QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
    if (event.value(QStringLiteral("event")).toString() == QStringLiteral("record_error") &&
        event.value(QStringLiteral("path")).toString() == fifo) {
      told = true;
      EXPECT_TRUE(
          Contains(event.value(QStringLiteral("text")).toString(), "is not a regular file"));
    }
  }
  EXPECT_TRUE(told) << run.out.toStdString();
  EXPECT_GE(std::stoi(db.Query("SELECT count(*) FROM production_record")), 1);
}

// A work folder that takes no production record or logs stops download --monitor and
// monitor before any port is opened: status 5, the folder's reason named, no byte to any
// unit (the simulator's terminals see no open at all).
struct FolderFault {
  const char* name;
  // Makes the work folder (the bootloader already in it) unfit; keep holds what must live
  // as long as the case (a mount, a user); *skip says why the machine cannot make it.
  std::function<QString(const QString& work, std::shared_ptr<void>& keep, QString* skip)> make;
  const char* says;
};

class CliWorkFolder : public CliE2E, public ::testing::WithParamInterface<FolderFault> {};

TEST_P(CliWorkFolder, StopsBeforeAnyPortWithStatus5) {
  std::shared_ptr<void> keep;
  QString skip;
  const QString folder = GetParam().make(work_.path(), keep, &skip);
  if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
  ASSERT_NO_FATAL_FAILURE(StartSim({QStringLiteral("--units"), QStringLiteral("2")}));
  ASSERT_NO_FATAL_FAILURE(WatchPortOpens());
  ASSERT_EQ(Cli({QStringLiteral("search")}).code, 0);
  ASSERT_GE(PortOpens(), 2) << "the watch sees a search's opens";

  QStringList download = Download16k();
  download << QStringLiteral("--monitor");
  for (QStringList args : {download, QStringList{QStringLiteral("monitor")}}) {
    args << QStringLiteral("--workdir") << folder;
    const CliRun run = Cli(args);
    EXPECT_EQ(run.code, 5) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(Contains(run.err, "The work folder cannot take the production record and the logs"))
        << run.err.toStdString();
    EXPECT_TRUE(Contains(run.err, GetParam().says)) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(folder)) << run.err.toStdString();
    EXPECT_EQ(PortOpens(), 0) << args.join(' ').toStdString();
  }
  EXPECT_TRUE(Contains(DumpOf(1, "counters.txt"), "download_starts=0"));
}

// A folder of the work folder with the bootloader in it.
QString FolderWithBootloader(const QString& work, const QString& name) {
  const QString folder = work + QLatin1Char('/') + name;
  QDir().mkpath(folder);
  QFile::copy(work + QStringLiteral("/MT5725_BootloaderV4.bin"),
              folder + QStringLiteral("/MT5725_BootloaderV4.bin"));
  return folder;
}

QString TodaysRecord(const QString& folder) {
  return folder + QStringLiteral("/Production_%1.csv")
                      .arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliWorkFolder,
    ::testing::Values(
        FolderFault{"ReadOnlyFileSystem",
                    [](const QString& work, std::shared_ptr<void>& keep, QString* skip) {
                      const QString folder = work + QStringLiteral("/ro");
                      auto mount = std::make_shared<testing_support::ScratchMount>(
                          folder.toStdString(), "64k");
                      keep = mount;
                      if (!mount->Mounted()) *skip = QString::fromStdString(mount->Why());
                      FolderWithBootloader(work, QStringLiteral("ro"));
                      if (mount->Mounted() && !mount->MakeReadOnly()) *skip = "no remount";
                      return folder;
                    },
                    "Read-only file system"},
        FolderFault{"FullFileSystem",
                    [](const QString& work, std::shared_ptr<void>& keep, QString* skip) {
                      const QString folder = work + QStringLiteral("/full");
                      auto mount = std::make_shared<testing_support::ScratchMount>(
                          folder.toStdString(), "64k");
                      keep = mount;
                      if (!mount->Mounted()) *skip = QString::fromStdString(mount->Why());
                      FolderWithBootloader(work, QStringLiteral("full"));
                      if (mount->Mounted()) mount->Fill();
                      return folder;
                    },
                    "No space left on device"},
        FolderFault{"FolderOfAnotherUser",
                    [](const QString& work, std::shared_ptr<void>& keep, QString* skip) {
                      auto other = std::make_shared<testing_support::OtherUser>();
                      keep = other;
                      if (!other->Made()) *skip = QString::fromStdString(other->Why());
                      const QString folder = FolderWithBootloader(work, QStringLiteral("theirs"));
                      ::chmod(folder.toLocal8Bit().constData(), 0777);
                      if (other->Made()) {
                        ::chown(folder.toLocal8Bit().constData(), other->Uid(), other->Gid());
                      }
                      return folder;
                    },
                    "belongs to another user and others may write to it"},
        FolderFault{"RecordOfAnotherUser",
                    [](const QString& work, std::shared_ptr<void>& keep, QString* skip) {
                      auto other = std::make_shared<testing_support::OtherUser>();
                      keep = other;
                      if (!other->Made()) *skip = QString::fromStdString(other->Why());
                      const QString record = TodaysRecord(work);
                      QFile file(record);
                      file.open(QIODevice::WriteOnly);
                      file.close();
                      if (other->Made()) {
                        ::chown(record.toLocal8Bit().constData(), other->Uid(), other->Gid());
                      }
                      return work;
                    },
                    "refused: the file belongs to another user"},
        FolderFault{"LinkPlantedAtTheRecord",
                    [](const QString& work, std::shared_ptr<void>&, QString*) {
                      QFile::link(work + QStringLiteral("/elsewhere.txt"), TodaysRecord(work));
                      return work;
                    },
                    "Too many levels of symbolic links"}),
    [](const auto& info) { return std::string(info.param.name); });

// With --monitor, a unit whose download fails (refused, silent, lost) or that is lost while
// it produces leaves the others producing: every chip they made is in the record, as many as
// the simulated units counted, and the run ends with status 1.
struct ProductionFault {
  const char* name;
  QStringList unit2;  // the simulator's faults of unit 2
  bool downloadFails;
};

class CliProductionBesideAFault : public CliE2E,
                                  public ::testing::WithParamInterface<ProductionFault> {};

// Record lines per channel of the folder's records.
std::map<int, int> RecordLinesByChannel(const QString& folder) {
  std::map<int, int> lines;
  for (const QString& name : QDir(folder).entryList({QStringLiteral("Production_*.csv")})) {
    QFile file(folder + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QList<QByteArray> all = file.readAll().split('\n');
    for (qsizetype i = 1; i < all.size(); ++i) {
      if (all[i].isEmpty()) continue;
      ++lines[all[i].split(',').value(1).toInt()];
    }
  }
  return lines;
}

int DumpCount(const QString& dump, const char* key) {
  const QRegularExpressionMatch match =
      QRegularExpression(QString::fromUtf8(key) + QStringLiteral("=(\\d+)")).match(dump);
  return match.hasMatch() ? match.captured(1).toInt() : -1;
}

TEST_P(CliProductionBesideAFault, TheOtherUnitsAreFollowedAndRecorded) {
  QStringList sim = {QStringLiteral("--units"),     QStringLiteral("3"),
                     QStringLiteral("--cycle-ms"),  QStringLiteral("30"),
                     QStringLiteral("--fail-rate"), QStringLiteral("0.2")};
  ASSERT_NO_FATAL_FAILURE(StartSim(sim + GetParam().unit2));
  QStringList args = Download16k();
  args << QStringLiteral("--monitor") << QStringLiteral("--quantity") << QStringLiteral("10")
       << QStringLiteral("--json");
  const CliRun run = Cli(args);
  EXPECT_EQ(run.code, 1) << run.err.toStdString();
  bool unit2Failed = false;
  bool counted = false;
  for (const QString& line : run.out.split('\n', Qt::SkipEmptyParts)) {
    const QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
    const QString kind = event.value(QStringLiteral("event")).toString();
    if (kind == QStringLiteral("result") && event.value(QStringLiteral("channel")).toInt() == 2) {
      unit2Failed = !event.value(QStringLiteral("ok")).toBool();
    }
    counted = counted || (kind == QStringLiteral("counts") &&
                          event.value(QStringLiteral("channel")).toInt() == 0);
  }
  EXPECT_EQ(unit2Failed, GetParam().downloadFails) << run.out.toStdString();
  EXPECT_TRUE(counted) << "the summary";
  const std::map<int, int> recorded = RecordLinesByChannel(work_.path());
  for (int unit : {1, 3}) {
    const QString dump = DumpOf(unit, "counters.txt");
    const int made = DumpCount(dump, "job_chips_ok") + DumpCount(dump, "job_chips_failed");
    EXPECT_GE(DumpCount(dump, "job_chips_ok"), 10) << "unit " << unit << ": " << dump.toStdString();
    EXPECT_EQ(recorded.count(unit) ? recorded.at(unit) : 0, made) << "unit " << unit;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliProductionBesideAFault,
    ::testing::Values(
        ProductionFault{"RefusesTheStart", {"--unit", "2:status=0x53:0x25"}, true},
        ProductionFault{"TimesOut", {"--unit", "2:faults-after=1", "--unit", "2:silent"}, true},
        ProductionFault{"LostDuringTheDownload", {"--unit", "2:unplug-after=3"}, true},
        ProductionFault{"LostWhileProducing", {"--unit", "2:unplug-after-cycles=2"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Every signal that ends a program at a terminal ends a run the same clean way: counts
// printed, the run log written, every finished chip in the record; the status says which.
struct StopSignal {
  const char* name;
  int signal;
  int code;
};

class CliStopSignals : public CliE2E, public ::testing::WithParamInterface<StopSignal> {};

TEST_P(CliStopSignals, EndTheRunCleanly) {
  ASSERT_NO_FATAL_FAILURE(StartSim({QStringLiteral("--units"), QStringLiteral("3"),
                                    QStringLiteral("--cycle-ms"), QStringLiteral("30")}));
  QStringList args = Download16k();
  args << QStringLiteral("--monitor");
  const CliRun run = Cli(args, [&](QProcess& cli) {
    for (int wait = 0; wait < 600 && RecordLines(work_.path()) < 6; ++wait) {
      cli.waitForFinished(20);
    }
    SignalIfRunning(cli, GetParam().signal);
  });
  EXPECT_EQ(run.code, GetParam().code) << run.err.toStdString();
  EXPECT_GE(FinishedOf(run), 6) << run.out.toStdString();
  EXPECT_EQ(FinishedOf(run), RecordLines(work_.path()));
  EXPECT_EQ(QDir(work_.path()).entryList({QStringLiteral("MTx_*.log")}).size(), 1)
      << "the run log is written";
  EXPECT_EQ(MissingOf(run), -1) << run.err.toStdString();
}

// The same endings with the central store: the lines written before the signal still reach
// the database, sent while the run closes (the store's drain), not lost with the process.
TEST_P(CliStopSignals, TheDatabaseTakesEveryLineOfTheRun) {
  testing_support::PgCluster db;
  if (!db.Available()) GTEST_SKIP() << db.Why();
  ASSERT_TRUE(db.Start());
  ASSERT_NO_FATAL_FAILURE(StartSim({QStringLiteral("--units"), QStringLiteral("3"),
                                    QStringLiteral("--cycle-ms"), QStringLiteral("30")}));
  QStringList args = Download16k();
  // Time enough for the drain on a loaded machine: with the default 3 s the lines may stay in
  // the record for the next run, as documented, which is not what this checks.
  args << QStringLiteral("--monitor") << QStringLiteral("--station") << QStringLiteral("line-3")
       << QStringLiteral("--db-drain") << QStringLiteral("60");
  qputenv("VELMIR_DB", QByteArray::fromStdString(db.ConnInfo()));
  const CliRun run = Cli(args, [&](QProcess& cli) {
    for (int wait = 0; wait < 600 && RecordLines(work_.path()) < 6; ++wait) {
      cli.waitForFinished(20);
    }
    SignalIfRunning(cli, GetParam().signal);
  });
  qunsetenv("VELMIR_DB");
  EXPECT_EQ(run.code, GetParam().code) << run.err.toStdString();
  const int lines = RecordLines(work_.path());
  EXPECT_GE(lines, 6);
  EXPECT_EQ(db.Query("SELECT count(*) FROM production_record WHERE station = 'line-3'"),
            std::to_string(lines))
      << run.out.toStdString() << run.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Signals, CliStopSignals,
                         ::testing::Values(StopSignal{"Hangup", SIGHUP, 129},
                                           StopSignal{"Quit", SIGQUIT, 131},
                                           StopSignal{"Terminate", SIGTERM, 130},
                                           StopSignal{"Interrupt", SIGINT, 130}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmir::cli
