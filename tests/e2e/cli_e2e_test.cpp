// velmir-cli as a script runs it, against velmir-sim: each subcommand, the exit status of
// each way a run can end, and the JSON stream.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/wire_decoder.h"
#include "tests/support/wire_expect.h"

namespace velmir::cli {
namespace {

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
}

// Every way a run ends has its own status, and says why on standard error.
struct Ending {
  const char* name;
  QStringList sim;  // empty: no simulator
  QStringList cli;
  int code;
  const char* says;  // on standard error
};

class CliEndings : public CliE2E, public ::testing::WithParamInterface<Ending> {};

TEST_P(CliEndings, ExitStatusTellsWhatHappened) {
  const Ending& ending = GetParam();
  if (!ending.sim.isEmpty()) {
    ASSERT_NO_FATAL_FAILURE(StartSim(ending.sim));
  }
  const CliRun run = Cli(ending.cli);
  EXPECT_EQ(run.code, ending.code) << run.out.toStdString() << run.err.toStdString();
  EXPECT_TRUE(Contains(run.err, ending.says)) << run.err.toStdString();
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
        Ending{
            "FailingUnit", {"--units", "2", "--unit", "2:status=0x55:0x2C"}, Download16k(), 1, ""},
        Ending{"TimedOutUnit",
               {"--units", "2", "--unit", "2:faults-after=1", "--unit", "2:silent"},
               Download16k(),
               1,
               ""},
        Ending{"LostUnit", {"--units", "2", "--unit", "2:unplug-after=3"}, Download16k(), 1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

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
    ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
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

// ---- Every request, read back by the independent wire decoder ---------------------------

namespace wire = velmir::test::wire;

struct CliWireCase {
  const char* label;
  const char* chip;
  QStringList jobOptions;    // download, program and read
  QStringList imageOptions;  // download and program
  wire::FormChoice form;     // the same options, as the test computes with them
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
    {"MT58ChangedOptions",
     "MT5815xx",
     {"--voltage",      "3.3",       "--i2c-clock",       "1000",         "--power-on-ms",
      "250",            "--power-down-ms", "730",         "--keep-power", "--not-blank-error",
      "--auto-detect",  "--chip-in-ms", "815",            "--take-off-ms", "1200",
      "--no-clock-out", "--quantity", "777",              "--device-address", "0x3C",
      "--sn",           "0x1000",    "--sn-increment",    "3",            "--sn-address",
      "0x2FF0",         "--sn-ascii", "--sn-decimal"},
     {"--fixed-data", "0x1000:LOT-42"},
     CliChanged()},
};

class CliWireE2E : public CliE2E, public ::testing::WithParamInterface<CliWireCase> {
 protected:
  void SetUp() override {
    CliE2E::SetUp();
    trace_ = work_.filePath(QStringLiteral("wire.trace")).toStdString();
    qputenv("VELMIR_TRACE", QByteArray::fromStdString(trace_));
  }
  void TearDown() override {
    qunsetenv("VELMIR_TRACE");
    CliE2E::TearDown();
  }

  std::vector<std::uint8_t> ReadBytes(const QString& name) {
    QFile file(work_.filePath(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  }

  std::size_t Sent(int channel) {
    return wire::WithoutIdentify(wire::OfChannel(wire::DecodeTrace(trace_), channel)).size();
  }

  std::string trace_;
};

TEST_P(CliWireE2E, EveryRequestOfEveryCommandCarriesTheJob) {
  const CliWireCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartSim({QStringLiteral("--units"), QStringLiteral("2"),
                                    QStringLiteral("--cycle-ms"), QStringLiteral("600000")}));
  const QStringList chip{QStringLiteral("--chip"), QString::fromUtf8(c.chip)};
  const QStringList image{QStringLiteral("--image"), QStringLiteral("sample_app_16k.bin")};

  const CliRun download = Cli(QStringList{QStringLiteral("download")} + chip + image +
                              c.jobOptions + c.imageOptions);
  ASSERT_EQ(download.code, 0) << download.out.toStdString() << download.err.toStdString();
  const CliRun program = Cli(QStringList{QStringLiteral("program")} + chip + image +
                             c.jobOptions + c.imageOptions);
  ASSERT_EQ(program.code, 0) << program.out.toStdString() << program.err.toStdString();
  const std::size_t before = Sent(2);
  const CliRun monitor = Cli({QStringLiteral("monitor")}, [&](QProcess& cli) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!(Sent(1) > before && Sent(2) > before) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
  });
  EXPECT_EQ(monitor.code, 130);
  const CliRun read = Cli(QStringList{QStringLiteral("read")} + chip + c.jobOptions +
                          QStringList{QStringLiteral("--out"), QStringLiteral("chip.bin")});
  ASSERT_EQ(read.code, 0) << read.out.toStdString() << read.err.toStdString();

  const bool mt58 = QString::fromUtf8(c.chip).startsWith(QStringLiteral("MT58"));
  const std::optional<wire::ChipRow> row = wire::RowFor(mt58, c.chip);
  ASSERT_TRUE(row.has_value());
  const std::vector<std::uint8_t> boot = ReadBytes(QString::fromUtf8(row->bootFile));
  const wire::Expected job = wire::ExpectJob(
      *row, c.chip, ReadBytes(QStringLiteral("sample_app_16k.bin")), boot, c.form);
  // Each run is a new program: the read finds no image loaded.
  const wire::Expected noImage = wire::ExpectJob(*row, c.chip, {}, boot, c.form);

  const std::vector<wire::Request> all = wire::DecodeTrace(trace_);
  using Op = wire::Operation;
  {
    SCOPED_TRACE("device 1");
    wire::ExpectOperations(wire::OfChannel(all, 1), {{Op::kDownload, &job},
                                                     {Op::kProgram, &job},
                                                     {Op::kMonitoring, &job},
                                                     {Op::kReadChip, &noImage}});
  }
  {
    SCOPED_TRACE("device 2");
    wire::ExpectOperations(wire::OfChannel(all, 2), {{Op::kDownload, &job},
                                                     {Op::kProgram, &job},
                                                     {Op::kMonitoring, &job}});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, CliWireE2E, ::testing::ValuesIn(kCliWireCases),
    [](const ::testing::TestParamInfo<CliWireCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace velmir::cli
