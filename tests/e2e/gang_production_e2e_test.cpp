// Off-line production through the real window against velmir-sim with eight units: every
// report counted, the production logs and the record, a lost unit stopping alone.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <regex>

#include "gang_jobs_fixture.h"
#include "link/packet.h"
#include "link/unit_protocol.h"
#include "tests/support/csv_fields.h"
#include "tests/support/scratch_mount.h"

namespace velmir::gang::ui {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string ReadText(const std::filesystem::path& file) {
  const Bytes bytes = ReadAll(file);
  return std::string(bytes.begin(), bytes.end());
}

// The value of "key=value" in a unit's counters.txt; -1 when it is missing.
long long CounterOf(const std::string& counters, const std::string& key) {
  const std::size_t at = counters.find("\n" + key + "=");
  if (at == std::string::npos) return -1;
  return std::stoll(counters.substr(at + key.size() + 2));
}

std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t end; (end = text.find("\r\n", from)) != std::string::npos; from = end + 2) {
    lines.push_back(text.substr(from, end - from));
  }
  return lines;
}

// Eight units programming on their own after a Download, noise before every report (unit 5's
// reports also split into pieces), one in ten chips failing. The quantity limit of the window stops
// six units; unit 3 has a smaller limit of its own; unit 5 is unplugged after 100 cycles, which
// stops its channel alone (what was still on its line when it went is lost with it, as with a real
// cable). Everything the other units report must arrive and be counted: per unit, in the
// totals, in the two production logs and in the production record.
TEST_F(GangJobsE2E, OffLineProductionCountsEveryChip) {
  constexpr int kLimit = 640;
  constexpr int kUnit3Limit = 150;
  ASSERT_NO_FATAL_FAILURE(
      StartUnits({"--cycle-ms", "5", "--fail-rate", "0.1", "--unit", "all:noise", "--unit",
                  "3:quantity=150", "--unit", "5:split", "--unit", "5:unplug-after-cycles=100"}));
  ASSERT_NO_FATAL_FAILURE(ChooseChipAndLoad());
  window_->GroupBox2->ChkBoxNumb->setChecked(true);
  window_->GroupBox2->SpinEditNumb->setValue(kLimit);
  const auto started = std::chrono::steady_clock::now();
  Press(window_->SpdBtnDownLoad);

  auto finished = [&] {
    for (int n = 1; n <= 8; ++n) {
      if (n == 5) continue;
      if (Core().Channel(n).OkCount < (n == 3 ? kUnit3Limit : kLimit)) return false;
    }
    return !Core().Channel(5).Connected;
  };
  ASSERT_TRUE(QTest::qWaitFor(finished, 300000)) << "totals: " << LastLine(Core().PaneLines());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  QTest::qWait(300);  // anything late would show now
  ASSERT_NO_FATAL_FAILURE(Dump());

  ProductionProgress& production = GangCoreTestAccess::State(Core()).production;
  long long cycles = 0;
  for (int n = 1; n <= 8; ++n) {
    const std::string counters = ReadText(dump_ / ("unit" + std::to_string(n)) / "counters.txt");
    const ChannelView& channel = Core().Channel(n);
    EXPECT_EQ(CounterOf(counters, "tx_overflows"), 0) << n;
    cycles += channel.OkCount + channel.NgCount;
    if (n == 5) {
      EXPECT_EQ(CounterOf(counters, "cycles_ok") + CounterOf(counters, "cycles_failed"), 100);
      EXPECT_LE(channel.OkCount, CounterOf(counters, "cycles_ok"));
      EXPECT_LE(channel.NgCount, CounterOf(counters, "cycles_failed"));
      continue;
    }
    EXPECT_EQ(channel.OkCount, CounterOf(counters, "cycles_ok")) << n;
    EXPECT_EQ(channel.NgCount, CounterOf(counters, "cycles_failed")) << n;
    EXPECT_EQ(static_cast<long long>(production.PacketsTaken(n)),
              CounterOf(counters, "info_packets"))
        << n;
  }
  EXPECT_EQ(Core().Channel(3).OkCount, kUnit3Limit);
  EXPECT_FALSE(Core().Channel(5).Connected);
  EXPECT_EQ(production.TotalOk() + production.TotalNg(), cycles);
  ASSERT_GE(cycles, 4200);
  ASSERT_LT(cycles, 6000);
  EXPECT_GE(LineIndex("Lost Device On Port sim5!"), 0);
  std::cout << "[          ] " << cycles << " cycles of 8 units in " << seconds << " s\n";

  // The pane's totals lines count every cycle once; the production logs hold the pane as it
  // stood at the 2000th and the 4000th.
  const LineStore& pane = Core().PaneLines();
  const std::regex totals(">---------- Total OK Number is : (\\d+), NG is (\\d+) ----------");
  std::map<long long, std::size_t> totalsAt;  // cycles -> pane line
  pane.ForEachLine([&, i = std::size_t{0}](std::string_view line) mutable {
    std::cmatch m;
    if (std::regex_match(line.begin(), line.end(), m, totals)) {
      totalsAt[std::stoll(m[1]) + std::stoll(m[2])] = i;
    }
    ++i;
  });
  EXPECT_EQ(totalsAt.size(), static_cast<std::size_t>(cycles));
  std::vector<std::filesystem::path> logs;
  for (const auto& entry : std::filesystem::directory_iterator(workDir_.path().toStdString())) {
    if (entry.path().filename().string().rfind("DURo_", 0) == 0) logs.push_back(entry.path());
  }
  ASSERT_EQ(logs.size(), 2U);
  std::vector<std::size_t> logLines;
  for (const auto& log : logs) logLines.push_back(SplitCrLf(ReadText(log)).size());
  std::sort(logLines.begin(), logLines.end());
  EXPECT_EQ(logLines[0], totalsAt[2000] + 1);
  EXPECT_EQ(logLines[1], totalsAt[4000] + 1);
  for (const auto& log : logs) {
    const std::vector<std::string> lines = SplitCrLf(ReadText(log));
    for (std::size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i], pane.Line(i)) << log << i;
  }

  // The record: one line per cycle; each channel's last line carries its final counts and
  // every line names the job that was sent.
  std::vector<std::string> record;
  for (const auto& entry : std::filesystem::directory_iterator(workDir_.path().toStdString())) {
    if (entry.path().filename().string().rfind("Production_", 0) != 0) continue;
    const std::vector<std::string> lines = SplitCrLf(ReadText(entry.path()));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("time,channel,port,unit,result_code", 0), 0U);
    record.insert(record.end(), lines.begin() + 1, lines.end());
  }
  ASSERT_EQ(static_cast<long long>(record.size()), cycles);
  std::map<int, std::vector<std::string>> lastOf;
  for (const std::string& line : record) {
    const std::vector<std::string> f = velmir::test::CsvFields(line);
    ASSERT_EQ(f.size(), 24U) << line;
    lastOf[std::stoi(f[1])] = f;
    EXPECT_EQ(f[10], "MT5725xx") << line;
  }
  for (int n = 1; n <= 8; ++n) {
    ASSERT_EQ(lastOf[n].size(), 24U) << n;
    EXPECT_EQ(lastOf[n][2], "sim" + std::to_string(n));
    EXPECT_EQ(std::stoi(lastOf[n][6]), Core().Channel(n).OkCount) << n;
    EXPECT_EQ(std::stoi(lastOf[n][7]), Core().Channel(n).NgCount) << n;
  }
  const std::vector<std::string> last = velmir::test::CsvFields(record.back());
  EXPECT_EQ(std::stoll(last[8]) + std::stoll(last[9]), cycles);
}

// A link planted at the day's record before a Download: the Download starts no unit and an
// error box names the file and the reason. Planted while units produce, the record cannot be
// written: the window keeps a warning in its status bar, not only a box; production goes on,
// and the warning goes once the record is written again.
TEST_F(GangJobsE2E, AnUnwritableRecordKeepsAWarningInSight) {
  ASSERT_NO_FATAL_FAILURE(StartUnits({"--cycle-ms", "20"}, 2));
  const QString day = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
  const QString record =
      QDir(workDir_.path()).filePath(QStringLiteral("Production_%1.csv").arg(day));
  const QString planted = QDir(workDir_.path()).filePath(QStringLiteral("planted.lnk"));
  ASSERT_TRUE(QFile::link(QDir(workDir_.path()).filePath(QStringLiteral("elsewhere")), planted));
  ASSERT_TRUE(QFile::link(QDir(workDir_.path()).filePath(QStringLiteral("elsewhere")), record));
  ASSERT_NO_FATAL_FAILURE(ChooseChipAndLoad());
  ASSERT_TRUE(window_->RecordWarning != nullptr);
  EXPECT_FALSE(window_->statusBar()->isVisible());
  Press(window_->SpdBtnDownLoad);
  QStringList refused;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        refused << CloseBoxes();
        return !refused.isEmpty();
      },
      kWaitMs));
  ASSERT_EQ(refused.size(), 1) << refused.join('|').toStdString();
  EXPECT_TRUE(refused[0].startsWith(
      QStringLiteral("The work folder cannot take the production record and the logs: ") + record))
      << refused[0].toStdString();
  EXPECT_FALSE(Core().Channel(1).Busy);
  EXPECT_EQ(Core().Channel(1).OkCount + Core().Channel(1).NgCount, 0);

  ASSERT_TRUE(QFile::remove(record));
  Press(window_->SpdBtnDownLoad);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        CloseBoxes();
        return Core().Channel(1).OkCount + Core().Channel(1).NgCount >= 2;
      },
      60000));
  // The link takes the record's name at once.
  ASSERT_EQ(::rename(planted.toLocal8Bit().constData(), record.toLocal8Bit().constData()), 0);

  QStringList boxes;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        boxes << CloseBoxes();
        return window_->RecordWarning->isVisible();
      },
      60000));
  EXPECT_EQ(window_->RecordWarning->accessibleName(), QStringLiteral("Production record warning"));
  EXPECT_TRUE(window_->RecordWarning->text().startsWith(
      QStringLiteral("Production record not written: ") + record))
      << window_->RecordWarning->text().toStdString();
  const auto cycles = [&] { return Core().Channel(1).OkCount + Core().Channel(1).NgCount; };
  const int before = cycles();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        boxes << CloseBoxes();
        return cycles() >= before + 3;
      },
      60000));
  EXPECT_TRUE(window_->RecordWarning->isVisible()) << "it lasts while the record fails";
  EXPECT_EQ(boxes.filter(QStringLiteral("Write Production Record error!")).size(), 1)
      << "told once";

  ASSERT_TRUE(QFile::remove(record));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        CloseBoxes();
        return !window_->statusBar()->isVisible();
      },
      60000));
  EXPECT_TRUE(QFileInfo(record).isFile());
}

// A start folder that cannot take the record at all (a read-only or a full file system): the
// Download stops in an error box that names the folder and the system's reason before any
// unit is touched: not one more byte reaches a unit's line.
struct UnfitFolder {
  const char* name;
  bool (*spoil)(const testing_support::ScratchMount& mount);
  const char* reason;
};

class GangUnfitFolderE2E : public GangJobsE2E, public ::testing::WithParamInterface<UnfitFolder> {};

TEST_P(GangUnfitFolderE2E, DownloadStopsBeforeAnyUnit) {
  testing_support::ScratchMount station(
      std::filesystem::path(runtimeDir_.path().toStdString()) / "station", "4m");
  if (!station.Mounted()) GTEST_SKIP() << station.Why();
  // The window's start folder is the folder it is started in: the station's, with the
  // bootloader files in it.
  const QString folder = QString::fromStdString(station.path().string());
  QProcess writer;
  writer.start(QStringLiteral(VELMIR_SIM_PATH), {"--write-samples", folder});
  ASSERT_TRUE(writer.waitForFinished(10000));
  ASSERT_EQ(writer.exitCode(), 0);
  ASSERT_TRUE(QDir::setCurrent(folder));
  const std::filesystem::path capture =
      std::filesystem::path(runtimeDir_.path().toStdString()) / "capture";
  ASSERT_NO_FATAL_FAILURE(StartUnits({"--capture", QString::fromStdString(capture.string())}, 2));
  ASSERT_NO_FATAL_FAILURE(ChooseChipAndLoad());
  ASSERT_TRUE(GetParam().spoil(station)) << "cannot make the file system unfit";
  auto lineBytes = [&] {
    std::vector<std::uintmax_t> sizes;
    for (int unit = 1; unit <= 2; ++unit) {
      sizes.push_back(
          std::filesystem::file_size(capture / ("unit" + std::to_string(unit) + ".bin")));
    }
    return sizes;
  };
  const std::vector<std::uintmax_t> before = lineBytes();

  Press(window_->SpdBtnDownLoad);
  QStringList refused;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        refused << CloseBoxes();
        return !refused.isEmpty();
      },
      kWaitMs));
  ASSERT_EQ(refused.size(), 1) << refused.join('|').toStdString();
  EXPECT_TRUE(refused[0].startsWith(
      QStringLiteral("The work folder cannot take the production record and the logs: ") + folder))
      << refused[0].toStdString();
  EXPECT_TRUE(refused[0].contains(QString::fromUtf8(GetParam().reason)))
      << refused[0].toStdString();
  QTest::qWait(500);  // what a started Download would have sent by now
  EXPECT_EQ(lineBytes(), before) << "a unit was sent something";
  for (int n = 1; n <= 2; ++n) {
    EXPECT_FALSE(Core().Channel(n).Busy) << n;
  }
  ASSERT_TRUE(QDir::setCurrent(workDir_.path()));  // before the mount goes
  window_.reset();
}

INSTANTIATE_TEST_SUITE_P(Folders, GangUnfitFolderE2E,
                         ::testing::Values(UnfitFolder{"ReadOnly",
                                                       [](const testing_support::ScratchMount& m) {
                                                         return m.MakeReadOnly();
                                                       },
                                                       "(Read-only file system)"},
                                           UnfitFolder{"Full",
                                                       [](const testing_support::ScratchMount& m) {
                                                         m.Fill();
                                                         return true;
                                                       },
                                                       "(No space left on device)"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The monitoring button with no unit connected adds its line and nothing else.
// A unit whose cable is pulled and put back while it produces returns to its channel by
// itself, goes back to production, and its counts go on to the quantity limit; the other
// unit is left alone. A unit replugged in the middle of a Download ends that Download as lost
// and is found again afterwards, ready for the next one.
TEST_F(GangJobsE2E, RepluggedUnitsReturnToTheirChannels) {
  constexpr int kLimit = 12;
  ASSERT_NO_FATAL_FAILURE(StartUnits({"--cycle-ms", "20", "--unit", "1:replug-after-cycles=4:300",
                                      "--unit", "2:replug-after=3:300"},
                                     2));
  ASSERT_NO_FATAL_FAILURE(ChooseChipAndLoad());
  window_->GroupBox2->ChkBoxNumb->setChecked(true);
  window_->GroupBox2->SpinEditNumb->setValue(kLimit);
  Press(window_->SpdBtnDownLoad);

  // Unit 2 goes during its Download: the Download ends as lost (by its time-out), the unit
  // comes back.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !LinesWith("Device 2 : Lost Device On Port sim2!").empty(); }, kWaitMs));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !Core().Channel(2).Busy && Core().Channel(2).Connected; }, 3 * kWaitMs));
  EXPECT_TRUE(Core().Channel(2).Gauge.red);
  CloseBoxes();

  // Unit 1 goes while producing and comes back to channel 1, producing again.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return Core().Channel(1).OkCount + Core().Channel(1).NgCount >= kLimit; }, 120000))
      << LastLine(Core().PaneLines());
  EXPECT_EQ(LinesWith("Device 1 : Lost Device On Port sim1!").size(), 1U);
  EXPECT_EQ(LinesWith("Device 1 : Back to Off-Line Monitoring Mode!").size(), 1U);
  EXPECT_EQ(Core().Channel(1).Port->CommName(), "sim1");
  ASSERT_NO_FATAL_FAILURE(Dump(2));
  EXPECT_EQ(std::to_string(Core().Channel(1).OkCount),
            std::to_string(CounterOf(Counters(1), "job_chips_ok")));

  // Unit 2, found again, takes the next Download.
  CloseBoxes();
  Press(window_->SpdBtnDownLoad);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Core().Channel(2).OkCount >= 1; }, 120000))
      << LastLine(Core().PaneLines());
}

TEST_F(GangWindowE2E, MonitoringWithoutUnitsAddsOnlyItsLine) {
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  QTest::qWait(100);
  const std::vector<std::string> before = Lines();
  Press(window_->SpeedButton1);
  QTest::qWait(100);
  std::vector<std::string> after = Lines();
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_TRUE(EndsWith(after.back(), " Enter to Off-Line Monitoring Mode!")) << after.back();
  after.pop_back();
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace velmir::gang::ui
