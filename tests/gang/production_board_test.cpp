// The production view's decisions without a window: each unit's state through a run, the
// failure that stays marked until acknowledged, stalls after the stall time, lost units, and
// the totals and rates.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "gang/production/production_board.h"
#include "tests/support/gang_core_access.h"
#include "unit_bench.h"

namespace velmir::gang::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// The board is handed the time with each event and reads no clock in these calls, so the tests
// place events at offsets from t0_ and cover minutes without waiting.
class ProductionBoardTest : public ::testing::Test {
 protected:
  BoardClock::time_point At(BoardClock::duration since) const { return t0_ + since; }
  // Leaves the channel idle but in production: found and started at t0, with the download ended
  // well at one second. From then on silence can count as a stall, and t0 is the start for the
  // rates.
  void FoundAndProducing(int channel) {
    board_.UnitFound(channel, "sim" + std::to_string(channel), "Velmir200-MT V14", At({}));
    board_.DownloadStarted(channel, At({}));
    board_.DownloadEnded(channel, true, At(seconds(1)));
  }

  const BoardClock::time_point t0_ = BoardClock::now();
  ProductionBoard board_;
};

TEST_F(ProductionBoardTest, AUnitGoesThroughItsStatesAndAFailureStaysMarkedUntilAcknowledged) {
  EXPECT_EQ(board_.Tile(1).state, TileState::kNotConnected);
  board_.UnitFound(1, "sim1", "Velmir200-MT V14", At({}));
  EXPECT_EQ(board_.Tile(1).state, TileState::kIdle);
  EXPECT_EQ(board_.Tile(1).port, "sim1");
  board_.DownloadStarted(1, At(seconds(1)));
  EXPECT_EQ(board_.Tile(1).state, TileState::kDownloading);
  board_.DownloadEnded(1, true, At(seconds(2)));
  EXPECT_EQ(board_.Tile(1).state, TileState::kIdle);

  // The percentage is taken two counts ahead: 38 of 100 gives (38 + 2) / 100, shown as 40%.
  board_.StepReported(1, 0x40, 38, 100, At(seconds(3)));
  EXPECT_EQ(board_.Tile(1).state, TileState::kProgramming);
  EXPECT_EQ(board_.Tile(1).step, "main flash 40%");
  board_.CycleFinished(1, 6, "Successed !", "10:00:03", At(seconds(3)));
  EXPECT_EQ(board_.Tile(1).state, TileState::kPassed);
  EXPECT_FALSE(board_.Tile(1).failure);

  board_.StepReported(1, 0x10, 0, 0, At(seconds(4)));
  board_.CycleFinished(1, 0x31, "Failed : Error=0x31!", "10:00:04", At(seconds(4)));
  EXPECT_EQ(board_.Tile(1).state, TileState::kFailed);
  // The unit goes on; the failure stays marked through later good cycles.
  for (int i = 0; i < 3; ++i) {
    // Three good cycles, at 5, 6 and 7 seconds. The state follows the latest cycle while the
    // failure mark is kept apart from it, so a passed tile can still carry a failure.
    board_.StepReported(1, 0x20, 0, 0, At(seconds(5 + i)));
    board_.CycleFinished(1, 6, "Successed !", "10:00:05", At(seconds(5 + i)));
  }
  EXPECT_EQ(board_.Tile(1).state, TileState::kPassed);
  ASSERT_TRUE(board_.Tile(1).failure);
  EXPECT_EQ(board_.Tile(1).failure->resultText, "Failed : Error=0x31!");
  // The time of the failed cycle, not the 10:00:05 of the good ones after it.
  EXPECT_EQ(board_.Tile(1).failure->timeText, "10:00:04");
  EXPECT_EQ(board_.Tile(1).ok, 4);
  EXPECT_EQ(board_.Tile(1).ng, 1);
  // One good cycle before the failure and three after it make 4 of 5.
  EXPECT_DOUBLE_EQ(*board_.Tile(1).Yield(), 0.8);

  // Acknowledging removes the mark only; the state and the good count stay as they were.
  board_.Acknowledge(1);
  EXPECT_FALSE(board_.Tile(1).failure);
  EXPECT_EQ(board_.Tile(1).state, TileState::kPassed);
  EXPECT_EQ(board_.Tile(1).ok, 4);
}

TEST_F(ProductionBoardTest, ASilentUnitInProductionIsStalledAfterTheStallTime) {
  FoundAndProducing(1);
  board_.UnitFound(2, "sim2", "Velmir200-MT V14", At({}));  // found, never started
  board_.StepReported(1, 0x30, 0, 0, At(seconds(2)));
  // The last report came at 2 s, so 11.999 s is one millisecond short of the ten-second stall time
  // and the tick at 12 s falls exactly on it, which already counts. Tick returns true only when it
  // has something new to show.
  EXPECT_FALSE(board_.Tick(At(seconds(2) + milliseconds(9999))));
  EXPECT_EQ(board_.Tile(1).state, TileState::kProgramming);
  EXPECT_TRUE(board_.Tick(At(seconds(12))));
  EXPECT_EQ(board_.Tile(1).state, TileState::kStalled);
  EXPECT_EQ(board_.Tile(2).state, TileState::kIdle);  // not producing: silence is no stall
  EXPECT_FALSE(board_.Tick(At(seconds(13))));         // told once
  board_.StepReported(1, 0x70, 0, 0, At(seconds(14)));
  EXPECT_EQ(board_.Tile(1).state, TileState::kProgramming);

  board_.SetStallTime(seconds(3));
  // The shorter time is measured from the last report, at 14 s, so 17 s is again exactly on the
  // limit.
  EXPECT_TRUE(board_.Tick(At(seconds(17))));
  EXPECT_EQ(board_.Tile(1).state, TileState::kStalled);
}

TEST_F(ProductionBoardTest, ALostUnitStaysLostWithItsCountsAndFailureUntilFoundAgain) {
  FoundAndProducing(3);
  board_.CycleFinished(3, 30, "Error：芯片未设定读保护！", "10:00:02", At(seconds(2)));
  board_.UnitLost(3, At(seconds(3)));
  EXPECT_EQ(board_.Tile(3).state, TileState::kLost);
  // Five minutes is far beyond the stall time, yet the tick must neither report a change nor turn
  // the lost tile into a stalled one.
  EXPECT_FALSE(board_.Tick(At(minutes(5))));  // lost is not stalled
  EXPECT_EQ(board_.Tile(3).state, TileState::kLost);
  EXPECT_EQ(board_.Tile(3).ng, 1);
  EXPECT_TRUE(board_.Tile(3).failure);
  board_.UnitLost(4, At(seconds(3)));  // never found: nothing to lose
  EXPECT_EQ(board_.Tile(4).state, TileState::kNotConnected);
  // Being found again resets the state to idle but does not acknowledge the failure.
  board_.UnitFound(3, "sim3", "Velmir200-MT V14", At(minutes(6)));
  EXPECT_EQ(board_.Tile(3).state, TileState::kIdle);
  EXPECT_TRUE(board_.Tile(3).failure);
}

TEST_F(ProductionBoardTest, TotalsAndRatesSinceTheStartAndOverTheLastMinutes) {
  // With no finished chip there is no yield, and before a download has started there is no rate:
  // both come back empty, not as zero.
  EXPECT_FALSE(board_.Yield());
  EXPECT_FALSE(board_.ChipsPerHourSinceStart(At(minutes(1))));
  FoundAndProducing(1);  // production starts at t0
  FoundAndProducing(2);
  // 60 chips in the first 10 minutes, then 10 in the next 10 minutes.
  for (int i = 0; i < 60; ++i) {
    // One chip every ten seconds from 0:00 to 9:50. Every tenth, from i = 0 to i = 50, has result
    // 49 and fails, which gives 6 bad and 54 good; the ten good ones below bring the total to 64.
    board_.CycleFinished(i % 2 + 1, i % 10 == 0 ? 49 : 6, "", "", At(seconds(10 * i)));
  }
  for (int i = 0; i < 10; ++i) {
    board_.CycleFinished(1, 6, "", "", At(minutes(10) + seconds(60 * i)));
  }
  EXPECT_EQ(board_.TotalOk(), 64);
  EXPECT_EQ(board_.TotalNg(), 6);
  EXPECT_DOUBLE_EQ(*board_.Yield(), 64.0 / 70.0);
  const auto now = At(minutes(20));
  EXPECT_EQ(board_.Elapsed(now), minutes(20));
  // Failed chips count towards the rate as well: 70 in 20 minutes is 210 an hour.
  EXPECT_DOUBLE_EQ(*board_.ChipsPerHourSinceStart(now), 70 * 3.0);
  // The last five minutes hold the chips at 15:00 .. 19:00 (five of them).
  EXPECT_DOUBLE_EQ(*board_.ChipsPerHourRecent(now), 5 * 12.0);
  // Within the first minutes the recent rate is over the time since the start.
  ProductionBoard fresh;
  fresh.DownloadStarted(1, At({}));
  fresh.CycleFinished(1, 6, "", "", At(seconds(30)));
  // One chip in the one minute since the start gives 60 an hour; dividing by the full five minutes
  // would give 12.
  EXPECT_DOUBLE_EQ(*fresh.ChipsPerHourRecent(At(minutes(1))), 60.0);
}

// The board fed by the core from simulated units: found, downloading, producing with
// failures marked, silent units stalled, a lost unit.
TEST(ProductionBoardRun, FollowsTheUnitsThroughTheCore) {
  std::vector<sim::UnitConfig> configs(3);
  for (std::size_t i = 0; i < configs.size(); ++i) {
    configs[i].cycleMs = 10;
    configs[i].seed = 5 + i;
  }
  // Unit 2 is the one meant to fail. The fixed seeds make its share of failures repeatable, which
  // the check for at least one bad chip below depends on.
  configs[1].failRate = 0.3;
  UnitBench bench(3, configs);
  GangCoreTestAccess::UseProduction(bench.core());
  // Held by reference, so each later check sees the board as the core has left it by then.
  const ProductionBoard& board = bench.core().Board();
  EXPECT_EQ(board.Tile(1).state, TileState::kIdle);
  EXPECT_EQ(board.Tile(2).port, "sim2");
  EXPECT_EQ(board.Tile(2).unit, bench.channel(2).UnitName);
  EXPECT_EQ(board.Tile(4).state, TileState::kNotConnected);

  bench.LoadJob(8000);
  FormOptions form;
  form.ChkBoxNumb = true;
  // The limit counts good chips: each unit runs until 40 have passed, so unit 2 needs more cycles
  // than that.
  form.SpinEditNumb = 40;
  bench.core().Download(form);
  EXPECT_EQ(board.Tile(1).state, TileState::kDownloading);
  auto running = [&bench] {
    for (int n = 1; n <= 3; ++n) {
      // A start that is pending counts as running, so a unit that has yet to begin is not taken
      // for one that has finished.
      const sim::OfflineRun& run = bench.unit(n).State().offline;
      if (run.active || run.startPending) return true;
    }
    return false;
  };
  // One step ahead of the loop gives the download a chance to reach the units; if running() were
  // still false, the loop would end before any production. The bound of 5000 steps makes a unit
  // that never stops fail the test instead of hanging it.
  bench.Run(1);
  for (int step = 0; step < 5000 && running(); ++step) bench.Run(1);
  ASSERT_FALSE(running());

  const ProductionProgress& production = GangCoreTestAccess::State(bench.core()).production;
  // The board keeps its own counts, so they are compared with the core's totals and with each
  // channel's counters.
  EXPECT_EQ(board.TotalOk(), production.TotalOk());
  EXPECT_EQ(board.TotalNg(), production.TotalNg());
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(board.Tile(n).ok, bench.channel(n).OkCount) << n;
    EXPECT_EQ(board.Tile(n).ng, bench.channel(n).NgCount) << n;
  }
  ASSERT_GT(board.Tile(2).ng, 0);
  ASSERT_TRUE(board.Tile(2).failure);
  EXPECT_EQ(board.Tile(2).failure->resultText.rfind("Failed : Error=0x", 0), 0U);
  EXPECT_FALSE(board.Tile(1).failure);
  bench.core().AcknowledgeFailure(2);
  EXPECT_FALSE(board.Tile(2).failure);

  // The units are done and silent: after the stall time they show as stalled.
  bench.Run(1001);
  EXPECT_EQ(board.Tile(1).state, TileState::kStalled);
  bench.port(3).DeliverHangup();
  EXPECT_EQ(board.Tile(3).state, TileState::kLost);
  // The hang-up shows as lost even after the long silence, and the unit's count is kept.
  EXPECT_EQ(board.Tile(3).ok, 40);
}

struct StepCase {
  std::uint8_t state;
  std::uint16_t count, total;
  std::string text;
};

class StepTextTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(StepTextTest, NamesTheStepInWords) {
  EXPECT_EQ(StepText(GetParam().state, GetParam().count, GetParam().total), GetParam().text);
}

// The count runs two ahead and the result is cut to a whole number, not rounded: 0 of 300 gives
// 2/300, shown as 0%, and 298 of 300 already gives 100%. A count above the total stops at 100%, a
// total of 0 leaves the percentage out, and an unknown state is shown by its number.
INSTANTIATE_TEST_SUITE_P(Steps, StepTextTest,
                         ::testing::Values(StepCase{0x10, 0, 0, "starting"},
                                           StepCase{0x40, 0, 300, "main flash 0%"},
                                           StepCase{0x40, 298, 300, "main flash 100%"},
                                           StepCase{0x40, 400, 300, "main flash 100%"},
                                           StepCase{0x50, 48, 100, "EEP data 50%"},
                                           StepCase{0x50, 0, 0, "EEP data"},
                                           StepCase{0x70, 0, 0, "verifying main flash"},
                                           StepCase{0x99, 0, 0, "step 0x99"}));

}  // namespace
}  // namespace velmir::gang::testing
