// The production view through the real window against velmir-sim: units that pass and fail
// chips, one unplugged, one stopped (SIGSTOP); the tiles show what each does, a failure stays
// marked until the operator clicks it away, and the totals and yield are the production
// record's.
#include <gtest/gtest.h>
#include <signal.h>

#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "gang_jobs_fixture.h"
#include "tests/support/csv_fields.h"

namespace velmir::gang::ui {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> RecordLines(const std::filesystem::path& folder) {
  std::vector<std::string> lines;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind("Production_", 0) != 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::size_t from = text.find("\r\n");  // past the header
    for (std::size_t end;
         from != std::string::npos && (end = text.find("\r\n", from + 2)) != std::string::npos;
         from = end) {
      lines.push_back(text.substr(from + 2, end - from - 2));
    }
  }
  return lines;
}

class ProductionViewE2E : public GangJobsE2E {
 protected:
  void TearDown() override {
    // A stopped simulator would take no SIGTERM: it goes on first.
    for (QProcess* sim : {&sim_, &second_}) {
      if (sim->processId() > 0) ::kill(static_cast<pid_t>(sim->processId()), SIGCONT);
    }
    if (second_.state() != QProcess::NotRunning) {
      second_.terminate();
      if (!second_.waitForFinished(5000)) second_.kill();
      second_.waitForFinished(5000);
    }
    GangJobsE2E::TearDown();
  }

  // A second simulator for unit 4, so that it can be stopped alone.
  void StartSecondSim(const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir_.path());
    second_.setProcessEnvironment(env);
    second_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second_.start(QStringLiteral(VELMIR_SIM_PATH), args);
    ASSERT_TRUE(second_.waitForStarted(5000));
    std::string out;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!Contains(out, "ready\n")) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << out;
      second_.waitForReadyRead(100);
      out += second_.readAllStandardOutput().toStdString();
    }
  }

  static void Signal(QProcess& sim, int signal) {
    ASSERT_GT(sim.processId(), 0);
    ::kill(static_cast<pid_t>(sim.processId()), signal);
  }

  ProductionView& view() { return *window_->ProductionPane; }
  UnitTile& tile(int n) { return *view().Tile(n); }

  QProcess second_;
};

TEST_F(ProductionViewE2E, TilesShowPassedFailedLostAndStalledAndTheTotalsAreTheRecords) {
  ASSERT_NO_FATAL_FAILURE(StartSim({"--units", "3", "--cycle-ms", "20", "--fail-rate", "0.3",
                                    "--unit", "3:unplug-after-cycles=40"}));
  ASSERT_NO_FATAL_FAILURE(StartSecondSim({"--units", "1", "--cycle-ms", "20"}));
  units_ = 4;
  ASSERT_NO_FATAL_FAILURE(OpenWindowOnUnits());
  GangCoreTestAccess::State(Core()).production.Board().SetStallTime(2s);
  ASSERT_NO_FATAL_FAILURE(ChooseChipAndLoad());
  // The tiles are drawn at most ten times a second: the last found unit may take a draw.
  (void)QTest::qWaitFor(
      [&] {
        for (int n = 1; n <= 4; ++n) {
          if (tile(n).stateText() != QStringLiteral("\u25CF IDLE")) return false;
        }
        return true;
      },
      2000);
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(tile(n).stateText(), QStringLiteral("\u25CF IDLE")) << n;
    EXPECT_TRUE(tile(n).accessibleDescription().contains(QStringLiteral("sim%1").arg(n)));
  }

  // What each tile showed, tick by tick, after the window drew it.
  std::map<int, std::set<TileState>> seen;
  QObject watch;
  QObject::connect(window_->Timer1, &QTimer::timeout, &watch, [&] {
    for (int n = 1; n <= 4; ++n) seen[n].insert(tile(n).state());
  });
  Press(window_->SpdBtnDownLoad);

  const auto saw = [&](int n, TileState state) { return seen[n].count(state) != 0; };
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        CloseBoxes();
        return saw(1, TileState::kPassed) && saw(1, TileState::kFailed) &&
               saw(2, TileState::kPassed) && saw(2, TileState::kFailed) &&
               saw(4, TileState::kPassed) && tile(3).state() == TileState::kLost;
      },
      60000))
      << "3: " << tile(3).stateText().toStdString();
  EXPECT_TRUE(saw(1, TileState::kProgramming));
  EXPECT_EQ(tile(3).stateText(), QStringLiteral("\u2298 LOST"));
  EXPECT_FALSE(saw(4, TileState::kFailed)) << "unit 4 fails no chip";

  // Unit 4 stops reporting: stalled after the stall time, while the others go on.
  ASSERT_NO_FATAL_FAILURE(Signal(second_, SIGSTOP));
  ASSERT_TRUE(QTest::qWaitFor([&] { return tile(4).state() == TileState::kStalled; }, 10000));
  EXPECT_EQ(tile(4).stateText(), QStringLiteral("\u26A0 STALLED"));
  EXPECT_NE(tile(1).state(), TileState::kStalled);

  // A failure stays marked while its unit programs the next chips; a click takes it away.
  int marked = 0;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (int n : {1, 2}) {
          if (tile(n).failureMarked() && tile(n).state() != TileState::kFailed) marked = n;
        }
        return marked != 0;
      },
      30000));
  const std::int64_t ngAtClick = Core().Board().Tile(marked).ng;
  QTest::mouseClick(&tile(marked), Qt::LeftButton);
  EXPECT_TRUE(!tile(marked).failureMarked() || Core().Board().Tile(marked).ng > ngAtClick)
      << "only a later failure marks it again";

  // Everything stops; the totals are then the record's last line, and each tile's counts the
  // last line of its unit.
  ASSERT_NO_FATAL_FAILURE(Signal(sim_, SIGSTOP));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return tile(1).state() == TileState::kStalled && tile(2).state() == TileState::kStalled;
      },
      10000));
  const std::vector<std::string> record = RecordLines(workDir_.path().toStdString());
  ASSERT_FALSE(record.empty());
  const std::vector<std::string> last = velmir::test::CsvFields(record.back());
  ASSERT_GE(last.size(), 15U) << record.back();  // columns are added at the end
  const long long ok = std::stoll(last[8]);
  const long long ng = std::stoll(last[9]);
  ASSERT_GT(ng, 0);
  // The totals are drawn four times a second.
  (void)QTest::qWaitFor(
      [&] {
        return view().TotalOk->text() == QStringLiteral("OK %1").arg(ok) &&
               view().TotalNg->text() == QStringLiteral("NG %1").arg(ng);
      },
      10000);
  EXPECT_EQ(view().TotalOk->text(), QStringLiteral("OK %1").arg(ok));
  EXPECT_EQ(view().TotalNg->text(), QStringLiteral("NG %1").arg(ng));
  EXPECT_EQ(view().TotalYield->text(),
            QStringLiteral("Yield %1%").arg(100.0 * double(ok) / double(ok + ng), 0, 'f', 1));
  EXPECT_EQ(static_cast<long long>(record.size()), ok + ng);
  std::map<int, std::vector<std::string>> lastOf;
  for (const std::string& line : record) {
    std::vector<std::string> f = velmir::test::CsvFields(line);
    lastOf[std::stoi(f[1])] = std::move(f);
  }
  for (int n = 1; n <= 4; ++n) {
    ASSERT_GE(lastOf[n].size(), 15U) << n;
    const long long chOk = std::stoll(lastOf[n][6]);
    const long long chNg = std::stoll(lastOf[n][7]);
    EXPECT_TRUE(
        tile(n).countsText().startsWith(QStringLiteral("OK %1  NG %2 ").arg(chOk).arg(chNg)))
        << n << ": " << tile(n).countsText().toStdString();
  }
}

}  // namespace
}  // namespace velmir::gang::ui
