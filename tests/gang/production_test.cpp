// Off-line production through the core: each step's line and gauge on every kind of channel,
// the completion lines and counts, the production logs every 2000 cycles, the production
// record, and whole runs of simulated units whose counts must match the program's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gang/production/production.h"
#include "link/unit_protocol.h"
#include "record/production_record.h"
#include "tests/image/temp_dir.h"
#include "tests/support/failing_sync.h"
#include "tests/support/pane_text.h"
#include "unit_bench.h"

namespace velmir::gang::testing {
namespace {

namespace fs = std::filesystem;

Bytes Info(std::uint8_t state, std::uint8_t result = 0, std::uint16_t count = 0,
           std::uint16_t total = 0) {
  Bytes packet(link::kInfoSize);
  link::BuildInfoPacket(state, result, count, total, packet);
  return packet;
}

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t end; (end = text.find("\r\n", from)) != std::string::npos; from = end + 2) {
    lines.push_back(text.substr(from, end - from));
  }
  EXPECT_EQ(from, text.size()) << "text after the last line end";
  return lines;
}

std::vector<fs::path> FilesStartingWith(const fs::path& dir, const std::string& prefix) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The record's columns after the job's when only the station (the host name) is known.
std::string Tail() {
  return "," + record::HostStationName() + ",,,,,,,,";
}

std::string Totals(int ok, int ng) {
  return ">---------- Total OK Number is : " + std::to_string(ok) + ", NG is " +
         std::to_string(ng) + " ----------";
}

// Eight connected units on COM1..COM8, production progress on the idle path, the start
// folder a fresh folder.
class Production : public ::testing::Test {
 protected:
  void SetUp() override {
    production = &GangCoreTestAccess::UseProduction(rig.core());
    std::vector<std::string> names;
    for (int n = 1; n <= 8; ++n) names.push_back("COM" + std::to_string(n));
    rig.Start(names, dir.path().string());
    for (int n = 1; n <= 8; ++n) rig.Answer(n);
    rig.shell.paneLines.clear();
    rig.shell.gaugeLog.clear();
  }

  void Send(int channel, const Bytes& packet) { rig.Deliver(channel, Frame(packet)); }
  GaugeView& GaugeOf(int channel) {
    return GangCoreTestAccess::State(rig.core()).Channel(channel).Gauge;
  }

  image::testing_files::TempDir dir;
  Rig rig;
  ProductionProgress* production = nullptr;
};

struct StepCase {
  const char* name;
  int channel;
  Bytes packet;
  std::vector<std::string> lines;  // text after the device label
  int position;                    // -1: the gauge is not touched
  int maximum;
  bool red;  // the gauge starts red; this is what it ends as
};

class Steps : public Production, public ::testing::WithParamInterface<StepCase> {};

TEST_P(Steps, AddTheirLineAndMoveTheGauge) {
  const StepCase& c = GetParam();
  GaugeOf(c.channel) = GaugeView{true, 7, 300, true};
  Send(c.channel, c.packet);

  std::vector<std::string> expected;
  for (const std::string& line : c.lines) expected.push_back(DeviceLine(c.channel, line));
  EXPECT_EQ(rig.shell.paneLines, expected);
  const GaugeView& gauge = rig.shell.gauges[static_cast<std::size_t>(c.channel - 1)];
  if (c.position < 0) {
    EXPECT_TRUE(rig.shell.gaugeLog.empty());
    return;
  }
  ASSERT_FALSE(rig.shell.gaugeLog.empty());
  EXPECT_EQ(gauge.position, c.position);
  EXPECT_EQ(gauge.maximum, c.maximum);
  EXPECT_EQ(gauge.red, c.red);
  EXPECT_EQ(production->TotalOk() + production->TotalNg(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    InfoStates, Steps,
    ::testing::Values(
        StepCase{"StartOnChannel2",
                 2,
                 {0x00, 0x10, 0, 0, 0, 0, 0, 0xF0},
                 {"Channel 2 : Start Auto-Programming...."},
                 5,
                 100,
                 false},
        StepCase{"BadSumDoesNothing", 2, {0x00, 0x10, 0, 0, 0, 0, 0, 0xF1}, {}, -1, 0, true},
        StepCase{"StartOnChannel1",
                 1,
                 Info(16),
                 {"Channel 1 : Initial Programming Interface ...."},
                 5,
                 100,
                 false},
        StepCase{"StartOnChannel8",
                 8,
                 Info(16),
                 {"Channel 8 : Start Auto-Programming...."},
                 5,
                 100,
                 false},
        StepCase{"BlankCheckKeepsColour",
                 3,
                 Info(32),
                 {"Channel 3 : Chip Blank Checking...."},
                 50,
                 100,
                 true},
        StepCase{"Erase", 4, Info(48), {"Channel 4 : Do Chip Erasing...."}, 50, 100, true},
        StepCase{"MainFlashBlueOnChannel1",
                 1,
                 Info(64, 0, 0, 300),
                 {"Channel 1 : Do Main Flash Programming...."},
                 2,
                 300,
                 false},
        StepCase{"MainFlashRedStaysOnChannel5",
                 5,
                 Info(64, 0, 0, 300),
                 {"Channel 5 : Do Main Flash Programming...."},
                 2,
                 300,
                 true},
        StepCase{"MainFlashLaterCountNoLine", 6, Info(64, 0, 7, 300), {}, 9, 300, true},
        StepCase{"MainFlashCountBeyondTotalFull", 7, Info(64, 0, 299, 300), {}, 300, 300, true},
        StepCase{"EepAtZero",
                 8,
                 Info(80, 0, 0, 20),
                 {"Channel 8 : Do EEP Data Programming...."},
                 2,
                 20,
                 true},
        StepCase{"EepCountAboveTotalFull", 1, Info(80, 0, 5, 4), {}, 4, 4, true},
        StepCase{"VerifyBlueOnChannel4",
                 4,
                 Info(112),
                 {"Channel 4 : Do Main Flash Verification...."},
                 50,
                 100,
                 false},
        StepCase{"VerifyRedStaysOnChannel5",
                 5,
                 Info(112),
                 {"Channel 5 : Do Main Flash Verification...."},
                 50,
                 100,
                 true},
        StepCase{
            "EepVerify", 6, Info(128), {"Channel 6 : Do EEP Data Verification...."}, 50, 100, true},
        StepCase{"OptionBytes",
                 7,
                 Info(160),
                 {"Channel 7 : Do Chip Option Byte Programming...."},
                 50,
                 100,
                 true},
        StepCase{"UnknownStateEmptyLine", 3, Info(0x33), {""}, -1, 0, true},
        // Bytes after the eighth are not read: a longer packet with a good sum counts as one.
        StepCase{"LongerPacket",
                 2,
                 Concat({Info(48), {1, 2, 3}}),
                 {"Channel 2 : Do Chip Erasing...."},
                 50,
                 100,
                 true}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return info.param.name; });

TEST_F(Production, ProgrammingStepPrintsOnceAndMovesTheGauge) {
  for (std::uint16_t count : {0, 1, 2}) Send(1, Info(64, 0, count, 300));
  EXPECT_EQ(rig.shell.paneLines,
            std::vector<std::string>{DeviceLine(1, "Channel 1 : Do Main Flash Programming....")});
  ASSERT_EQ(rig.shell.gaugeLog.size(), 3U);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rig.shell.gaugeLog[static_cast<std::size_t>(i)].second.position, 2 + i);
    EXPECT_EQ(rig.shell.gaugeLog[static_cast<std::size_t>(i)].second.maximum, 300);
  }
}

// Three lines per finished cycle, in order: the channel's counts, the totals, the completion.
TEST_F(Production, FinishedCyclesCountAndReport) {
  Send(1, Info(240, 6));
  Send(2, Info(240, 30));
  Send(2, Info(240, 0x1F));
  Send(5, Info(240, 6));
  Send(5, Info(240, 0x05));

  const std::vector<std::string> expected = {
      DeviceLine(1, "Channel 1 : OK=1, NG=0."),
      Totals(1, 0),
      DeviceLine(1, "Channel 1 : Progrmming Completed : Successed !"),
      DeviceLine(2, "Channel 2 : OK=0, NG=1."),
      Totals(1, 1),
      DeviceLine(2, "Channel 2 : Progrmming Completed : Error：芯片未设定读保护！"),
      DeviceLine(2, "Channel 2 : OK=0, NG=2."),
      Totals(1, 2),
      DeviceLine(2, "Channel 2 : Progrmming Completed : Failed : Error=0x1F!"),
      DeviceLine(5, "Channel 5 : OK=1, NG=0."),
      Totals(2, 2),
      DeviceLine(5, "Channel 5 : Progrmming Completed : Successed!"),
      DeviceLine(5, "Channel 5 : OK=1, NG=1."),
      Totals(2, 3),
      DeviceLine(5, "Channel 5 : Progrmming Completed : Failed : Error=0x05!"),
  };
  EXPECT_EQ(rig.shell.paneLines, expected);
  EXPECT_EQ(rig.channel(1).OkCount, 1);
  EXPECT_EQ(rig.channel(2).NgCount, 2);
  EXPECT_EQ(production->TotalOk(), 2);
  EXPECT_EQ(production->TotalNg(), 3);
  EXPECT_EQ(production->CompletionsSinceLog(), 5U);
  // Full gauges; red after a failure, the colour kept after a success.
  EXPECT_TRUE(rig.shell.gauges[1].red);
  EXPECT_EQ(rig.shell.gauges[1].position, rig.shell.gauges[1].maximum);
  EXPECT_FALSE(rig.shell.gauges[0].red);

  // One record line per cycle, with no job named: no Download in this run.
  const std::vector<std::string> record = CrLfLines(ReadText(dir / "Production_2020-03-31.csv"));
  ASSERT_EQ(record.size(), 6U);
  EXPECT_EQ(record[0], record::ProductionRecordHeader());
  EXPECT_EQ(
      record[1],
      "2020-03-31T09:05:07+08:00,1,COM1,Velmir200-MT V14,6,Successed !,1,0,1,0,,,,," + Tail());
  EXPECT_EQ(record[2],
            "2020-03-31T09:05:07+08:00,2,COM2,Velmir200-MT V14,30,"
            "Error：芯片未设定读保护！,0,1,1,1,,,,," +
                Tail());
  EXPECT_EQ(record[5],
            "2020-03-31T09:05:07+08:00,5,COM5,Velmir200-MT V14,5,"
            "Failed : Error=0x05!,1,1,2,3,,,,," +
                Tail());
}

TEST(ProductionRecord, QuotesFieldsThatNeedItAndNamesTheJob) {
  record::ProductionEntry entry;
  entry.isoTime = "2026-12-15T10:31:12+01:00";
  entry.channel = 3;
  entry.port = "sim3";
  entry.unitName = "Unit \"A\", line 2";
  entry.resultCode = 0x31;
  entry.resultText = "Failed : Error=0x31!";
  entry.channelOk = 7;
  entry.channelNg = 1;
  entry.totalOk = 70;
  entry.totalNg = 9;
  entry.job = record::JobFingerprint{"MT5725xx",           15000,      0xBEEF, 0x0A0B, 0x12,
                                     std::string(64, 'a'), 0xFFFFFFFF, 0xFFFF};
  entry.job->jobName = "Board, A";  // a released job file's name and job_id
  entry.job->jobId = std::string(64, 'c');
  entry.identity = {"line-2", "Chen, Li", "WO \"7\""};
  entry.usbSerial = "A10K3Z";
  EXPECT_EQ(record::ProductionRecordLine(entry),
            "2026-12-15T10:31:12+01:00,3,sim3,\"Unit \"\"A\"\", line 2\",49,Failed : Error=0x31!,"
            "7,1,70,9,MT5725xx,15000,0xBEEF,0x0A0B,0x0012,line-2,\"Chen, Li\",\"WO \"\"7\"\"\"," +
                std::string(64, 'a') + ",A10K3Z,4294967295,65535,\"Board, A\"," +
                std::string(64, 'c'));
  // Without the serial-number feature the pair stays empty; without a job all job fields.
  entry.job->snStart.reset();
  entry.job->snIncrement.reset();
  EXPECT_TRUE(record::ProductionRecordLine(entry).ends_with(
      "," + std::string(64, 'a') + ",A10K3Z,,,\"Board, A\"," + std::string(64, 'c')));
  entry.job.reset();
  EXPECT_TRUE(record::ProductionRecordLine(entry).ends_with(
      "Error=0x31!,7,1,70,9,,,,,,line-2,\"Chen, Li\",\"WO \"\"7\"\"\",,A10K3Z,,,,"));
  EXPECT_EQ(record::ProductionRecordFileName(entry.isoTime), "Production_2026-12-15.csv");
}

// The 1999th finished cycle writes nothing, the 2000th the pane as it stands after its totals
// line, the 4000th a second log; a log of the same second gets a number, never replacing.
TEST_F(Production, EveryTwoThousandthCycleWritesTheProductionLog) {
  for (int i = 0; i < 1999; ++i) Send(1 + i % 8, Info(240, i % 10 == 0 ? 0x31 : 6));
  EXPECT_TRUE(FilesStartingWith(dir.path(), "DURo_").empty());

  Send(3, Info(240, 6));
  ASSERT_EQ(FilesStartingWith(dir.path(), "DURo_"),
            std::vector<fs::path>{dir / "DURo_2020_3_31_9_05_07.log"});
  std::vector<std::string> atLog = AllLines(rig.core().PaneLines());
  atLog.pop_back();  // the completion line follows the log
  EXPECT_EQ(atLog.back(), Totals(1800, 200));
  EXPECT_EQ(CrLfLines(ReadText(dir / "DURo_2020_3_31_9_05_07.log")), atLog);
  EXPECT_EQ(production->CompletionsSinceLog(), 0U);

  for (int i = 0; i < 2000; ++i) Send(1 + i % 8, Info(240, 6));
  const std::vector<fs::path> logs = FilesStartingWith(dir.path(), "DURo_");
  ASSERT_EQ(logs.size(), 2U);
  EXPECT_EQ(logs[1], dir / "DURo_2020_3_31_9_05_07_2.log");
  EXPECT_EQ(CrLfLines(ReadText(logs[0])), atLog);
  const std::vector<std::string> second = CrLfLines(ReadText(logs[1]));
  EXPECT_EQ(second.size(), rig.core().PaneLines().LineCount() - 1);
  EXPECT_EQ(second.back(), Totals(3800, 200));
  EXPECT_EQ(CrLfLines(ReadText(dir / "Production_2020-03-31.csv")).size(), 4001U);
}

// The window and velmir-cli write files in the background: a log too large for one slice is
// written over the next ticks and committed off the event loop, and it still holds the pane as
// it stood at its 2000th cycle, whatever came after; clearing the pane first writes it out.
class BackgroundLogs : public Production {
 protected:
  void SetUp() override {
    Production::SetUp();
    rig.core().WriteFilesInBackground();
    // A shift's pane: more than one slice of a log (2 MiB).
    Pane& pane = GangCoreTestAccess::State(rig.core()).pane;
    for (int i = 0; i < 3000; ++i) pane.AddPlainLine(std::to_string(i) + std::string(1000, '.'));
  }
  // The pane when the 2000th cycle wrote its log (the completion line follows the log).
  std::vector<std::string> RunUpToTheLog() {
    int i = 0;
    do {
      Send(1 + i++ % 8, Info(240, 6));
    } while (production->CompletionsSinceLog() != 0);
    std::vector<std::string> atLog = AllLines(rig.core().PaneLines());
    atLog.pop_back();
    for (int i = 0; i < 10; ++i) Send(2, Info(240, 6));  // more lines, not the log's
    return atLog;
  }
  // Ticks until cond holds (the worker runs on its own thread); false after ten seconds.
  template <typename Cond>
  bool TickUntil(Cond cond) {
    for (int i = 0; i < 5000 && !cond(); ++i) {
      rig.core().Tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return cond();
  }
  fs::path Log() const { return dir / "DURo_2020_3_31_9_05_07.log"; }
};

TEST_F(BackgroundLogs, ALogHoldsThePaneOfItsCycleWrittenOverTicksOrAtClearing) {
  // Two logs due before the ticks: the second waits for the first.
  const std::vector<std::string> first = RunUpToTheLog();
  const std::vector<std::string> second = RunUpToTheLog();
  const fs::path secondLog = dir / "DURo_2020_3_31_9_05_07_2.log";
  EXPECT_FALSE(fs::exists(Log())) << "the first slice is not the whole log";
  EXPECT_FALSE(fs::exists(secondLog));
  ASSERT_TRUE(TickUntil([&] { return fs::exists(Log()) && fs::exists(secondLog); }));
  EXPECT_EQ(CrLfLines(ReadText(Log())), first);
  EXPECT_EQ(CrLfLines(ReadText(secondLog)), second);
  EXPECT_TRUE(rig.shell.boxes.empty());

  // The next log is under way when the operator clears the pane: it is written out whole.
  const std::vector<std::string> third = RunUpToTheLog();
  const fs::path thirdLog = dir / "DURo_2020_3_31_9_05_07_3.log";
  EXPECT_FALSE(fs::exists(thirdLog));
  rig.core().ClearPane();
  ASSERT_TRUE(TickUntil([&] { return fs::exists(thirdLog); }));
  EXPECT_EQ(CrLfLines(ReadText(thirdLog)), third);
  EXPECT_EQ(CrLfLines(ReadText(Log())), first);
  EXPECT_TRUE(rig.shell.boxes.empty());
}

// The disk worker's sync of the record fails: the lines it vouched for count as not written.
TEST_F(BackgroundLogs, AFailedSyncAtTheWorkerCountsItsLinesAsNotWritten) {
  Send(2, Info(240, 6));
  Send(5, Info(240, 6));
  {
    const testing_support::FailingDataSyncs failing(EIO);
    production->Tick(std::chrono::steady_clock::now());
    production->Settle();
  }
  EXPECT_EQ(rig.core().Unwritten().recordLinesMissing, 2U);
  EXPECT_EQ(rig.shell.recordWarnings.size(), 1U);
}

// The folder goes while the log is being written: the box comes at a later tick with the
// system's reason, the log is listed as unwritten, and production goes on.
TEST_F(BackgroundLogs, ALogThatCannotBePutInPlaceIsToldAtALaterTick) {
  RunUpToTheLog();
  fs::remove_all(dir.path());
  ASSERT_TRUE(TickUntil([&] { return !rig.shell.boxes.empty(); }));
  ASSERT_EQ(rig.shell.boxes.size(), 1U);
  EXPECT_EQ(rig.shell.boxes[0].kind, BoxKind::kError);
  EXPECT_EQ(rig.shell.boxes[0].text.rfind("Write Production Log File error!\n" + Log().string(), 0),
            0U)
      << rig.shell.boxes[0].text;
  EXPECT_NE(rig.shell.boxes[0].text.find("(No such file or directory)"), std::string::npos);
  EXPECT_EQ(rig.core().Unwritten().files, std::vector<std::string>{Log().string()});
  EXPECT_EQ(production->TotalOk(), 2010);  // and nothing else was told
}

// A start folder that cannot take files: one box for the record, one for the log with the
// system's reason; the counts and the lines go on.
TEST_F(Production, FilesThatCannotBeWrittenAreReportedAndCountingGoesOn) {
  fs::remove_all(dir.path());
  for (int i = 0; i < 2001; ++i) Send(2, Info(240, 6));

  ASSERT_EQ(rig.shell.boxes.size(), 2U);
  EXPECT_EQ(rig.shell.boxes[0].kind, BoxKind::kError);
  EXPECT_EQ(rig.shell.boxes[0].text.rfind("Write Production Record error!\n", 0), 0U);
  EXPECT_NE(rig.shell.boxes[0].text.find("(No such file or directory)"), std::string::npos);
  EXPECT_EQ(
      rig.shell.boxes[1].text.rfind(
          "Write Production Log File error!\n" + (dir / "DURo_2020_3_31_9_05_07.log").string(), 0),
      0U)
      << rig.shell.boxes[1].text;
  EXPECT_NE(rig.shell.boxes[1].text.find("(No such file or directory)"), std::string::npos);
  EXPECT_EQ(production->TotalOk(), 2001);
  EXPECT_EQ(production->CompletionsSinceLog(), 1U);
  EXPECT_EQ(rig.LastLine(), DeviceLine(2, "Channel 2 : Progrmming Completed : Successed!"));

  // What is missing is kept for the front ends; the warning lasts while the record fails.
  const UnwrittenFiles& unwritten = rig.core().Unwritten();
  EXPECT_EQ(unwritten.recordLinesMissing, 2001U);
  const fs::path record = dir / "Production_2020-03-31.csv";
  EXPECT_EQ(unwritten.files, (std::vector<std::string>{
                                 record.string(), (dir / "DURo_2020_3_31_9_05_07.log").string()}));
  ASSERT_EQ(rig.shell.recordWarnings.size(), 1U);
  EXPECT_EQ(
      rig.shell.recordWarnings[0].rfind("Production record not written: " + record.string(), 0), 0U)
      << rig.shell.recordWarnings[0];

  // Tried again with the next chip: once it works the warning goes, and a new failure after
  // that is told again.
  fs::create_directories(dir.path());
  Send(2, Info(240, 6));
  ASSERT_EQ(rig.shell.recordWarnings.size(), 2U);
  EXPECT_EQ(rig.shell.recordWarnings[1], "");
  EXPECT_EQ(CrLfLines(ReadText(record)).size(), 2U);  // the header and this chip
  fs::remove_all(dir.path());
  Send(2, Info(240, 6));
  EXPECT_EQ(rig.shell.recordWarnings.size(), 3U);
  EXPECT_EQ(rig.shell.boxes.size(), 3U);
  EXPECT_EQ(unwritten.recordLinesMissing, 2002U);
}

// A sync of the record that fails: the lines since the last good one count as not written,
// the file is listed and the warning comes; the last sync, when the core settles, too.
TEST_F(Production, AFailedSyncCountsItsLinesAsNotWritten) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) Send(2, Info(240, 6));
  production->Tick(start);
  {
    const testing_support::FailingDataSyncs failing(EIO);
    Send(2, Info(240, 6));
    Send(3, Info(240, 6));
    production->Tick(start + std::chrono::seconds(2));
  }
  const UnwrittenFiles& unwritten = rig.core().Unwritten();
  EXPECT_EQ(unwritten.recordLinesMissing, 2U);
  const fs::path record = dir / "Production_2020-03-31.csv";
  EXPECT_EQ(unwritten.files, std::vector<std::string>{record.string()});
  ASSERT_EQ(rig.shell.recordWarnings.size(), 1U);
  EXPECT_NE(rig.shell.recordWarnings[0].find("(Input/output error)"), std::string::npos)
      << rig.shell.recordWarnings[0];
  EXPECT_EQ(CrLfLines(ReadText(record)).size(), 6U) << "the lines are in the file all the same";

  Send(2, Info(240, 6));
  {
    const testing_support::FailingDataSyncs failing(EIO);
    production->Settle();
  }
  EXPECT_EQ(unwritten.recordLinesMissing, 3U);
}

// Packets split into small pieces with noise between frames, and ones the program must
// ignore (bad sums, counts above their totals), change nothing else.
TEST_F(Production, SplitNoisyAndInvalidPacketsChangeNothingElse) {
  const std::vector<Bytes> cycle = {Info(16),          Info(32),          Info(48),
                                    Info(64, 0, 0, 8), Info(64, 0, 4, 8), Info(64, 0, 8, 8),
                                    Info(112),         Info(240, 6)};
  Bytes stream;
  const Bytes noise = {0x11, 0x22, 0x33};
  for (int k = 0; k < 3; ++k) {
    for (const Bytes& packet : cycle) {
      Bytes bad = packet;
      bad[7] ^= 1;
      stream = Concat({stream, Frame(packet), noise, Frame(bad), Frame(Info(64, 0, 9, 8)),
                       Frame(Info(80, 0, 3, 2))});
    }
  }
  for (std::size_t from = 0; from < stream.size();) {
    const std::size_t to = std::min(stream.size(), from + 1 + from % 3);
    rig.Deliver(5, Slice(stream, from, to));
    from = to;
  }

  std::vector<std::string> expected;
  for (int k = 1; k <= 3; ++k) {
    for (const char* text :
         {"Start Auto-Programming....", "Chip Blank Checking....", "Do Chip Erasing....",
          "Do Main Flash Programming....", "Do Main Flash Verification...."}) {
      expected.push_back(DeviceLine(5, std::string("Channel 5 : ") + text));
    }
    expected.push_back(DeviceLine(5, "Channel 5 : OK=" + std::to_string(k) + ", NG=0."));
    expected.push_back(Totals(k, 0));
    expected.push_back(DeviceLine(5, "Channel 5 : Progrmming Completed : Successed!"));
  }
  EXPECT_EQ(rig.shell.paneLines, expected);
  EXPECT_EQ(rig.channel(5).OkCount, 3);
  EXPECT_EQ(production->PacketsTaken(5), 3U * cycle.size() * 3);
  EXPECT_TRUE(rig.shell.boxes.empty());
}

// Simulated units in memory, each with its own failure share; a Download with the quantity
// limit; the units run until it stops them. The program's counts are the units' own, the
// record has a line per cycle naming the job, and one production log is written.
TEST(ProductionRun, CountsMatchTheUnitsAndTheRecordNamesTheJob) {
  std::vector<sim::UnitConfig> configs(8);
  for (std::size_t i = 0; i < configs.size(); ++i) {
    configs[i].cycleMs = 10;
    configs[i].failRate = 0.03 * static_cast<double>(i);
    configs[i].seed = 11 + i;
  }
  UnitBench bench(8, configs);
  GangCoreTestAccess::UseProduction(bench.core());
  bench.LoadJob(8000);
  FormOptions form;
  form.ChkBoxNumb = true;
  form.SpinEditNumb = 250;
  bench.core().Download(form);
  bench.Pump();
  // The timer's 10 ms steps let each unit send one report per step.
  auto running = [&bench] {
    for (int n = 1; n <= 8; ++n) {
      const sim::OfflineRun& run = bench.unit(n).State().offline;
      if (run.active || run.startPending) return true;
    }
    return false;
  };
  for (int step = 0; step < 5000 && running(); ++step) bench.Run(1);
  ASSERT_FALSE(running());

  const ProductionProgress& production = GangCoreTestAccess::State(bench.core()).production;
  std::uint64_t cycles = 0;
  for (int n = 1; n <= 8; ++n) {
    const sim::UnitCounters& unit = bench.unit(n).State().counters;
    EXPECT_EQ(unit.cyclesOk, 250U) << n;
    EXPECT_EQ(bench.channel(n).OkCount, static_cast<std::int32_t>(unit.cyclesOk)) << n;
    EXPECT_EQ(bench.channel(n).NgCount, static_cast<std::int32_t>(unit.cyclesFailed)) << n;
    EXPECT_EQ(production.PacketsTaken(n), unit.infoPackets) << n;
    cycles += unit.cyclesOk + unit.cyclesFailed;
  }
  EXPECT_EQ(production.TotalOk(), 8 * 250);
  EXPECT_EQ(static_cast<std::uint64_t>(production.TotalOk() + production.TotalNg()), cycles);
  EXPECT_EQ(FilesStartingWith(bench.dir.path(), "DURo_").size(), 1U);

  const std::vector<std::string> record =
      CrLfLines(ReadText(bench.dir / "Production_2020-03-31.csv"));
  ASSERT_EQ(record.size(), cycles + 1);
  const AppImage& image = bench.core().Image();
  char fingerprint[80];
  std::snprintf(fingerprint, sizeof fingerprint, ",MT5725xx,%u,0x%04X,0x%04X,0x%04X",
                static_cast<unsigned>(bench.core().Range().DataSize),
                static_cast<unsigned>(image.ImageCrc), static_cast<unsigned>(image.ImageSum),
                static_cast<unsigned>(bench.core().Boot().BootCrc));
  for (std::size_t i = 1; i < record.size(); ++i) {
    ASSERT_NE(record[i].find(std::string(fingerprint) + ","), std::string::npos) << record[i];
  }
  const std::string totals = "," + std::to_string(production.TotalOk()) + "," +
                             std::to_string(production.TotalNg()) + ",MT5725xx,";
  EXPECT_NE(record.back().find(totals), std::string::npos) << record.back();
}

}  // namespace
}  // namespace velmir::gang::testing
