// A channel's events through a Download and the off-line production that follows, on a
// simulated unit: told after every change, they always show what the board's tile shows, the
// counts move by one chip an event, and velmir-cli's live line is made from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "cli/cli_shell.h"
#include "tests/gang/unit_bench.h"

namespace velmir::gang::testing {
namespace {

// The chips each unit makes before it stops on its own.
constexpr int kChips = 3;

struct StreamCase {
  const char* name;
  double failRate;
  // What happens to the unit once its chips are made.
  std::function<void(UnitBench&)> then;
  TileState last;     // the tile's state at the end
  bool failedChips;   // the failed cycles are marked on the tile
  const char* shown;  // velmir-cli's detail on the last event
};

class ChannelStream : public ::testing::TestWithParam<StreamCase> {
 protected:
  ChannelStream() : bench(1, Configs()) {}

  std::vector<sim::UnitConfig> Configs() const {
    sim::UnitConfig config;
    config.cycleMs = 10;
    config.failRate = GetParam().failRate;
    return {config};
  }

  // The last event told on each channel shows the board's tile and the channel's gauge as they
  // stand: no change went untold.
  void ExpectTheEventsShowTheBoard(const char* when) {
    for (int n = 1; n <= kChannelCount; ++n) {
      const auto last =
          std::find_if(bench.shell.channelEvents.rbegin(), bench.shell.channelEvents.rend(),
                       [n](const RecordedChannelEvent& event) { return event.channel == n; });
      ASSERT_NE(last, bench.shell.channelEvents.rend()) << when << ": channel " << n;
      const ChannelTile& tile = bench.core().Board().Tile(n);
      EXPECT_EQ(last->tile.state, tile.state) << when << ": channel " << n;
      EXPECT_EQ(last->tile.step, tile.step) << when << ": channel " << n;
      EXPECT_EQ(last->tile.ok, tile.ok) << when << ": channel " << n;
      EXPECT_EQ(last->tile.ng, tile.ng) << when << ": channel " << n;
      EXPECT_EQ(last->tile.failure, tile.failure) << when << ": channel " << n;
      EXPECT_EQ(last->tile.unit, tile.unit) << when << ": channel " << n;
      EXPECT_EQ(last->gauge, bench.core().Channel(n).Gauge) << when << ": channel " << n;
    }
  }

  std::vector<TileState> StatesOf(int channel) const {
    std::vector<TileState> states;
    for (const RecordedChannelEvent& event : bench.shell.channelEvents) {
      if (event.channel != channel) continue;
      if (states.empty() || states.back() != event.tile.state) states.push_back(event.tile.state);
    }
    return states;
  }

  UnitBench bench;
};

TEST_P(ChannelStream, ShowsWhatTheTileShowsAndWhatTheCommandLinePrints) {
  const StreamCase& c = GetParam();
  GangCoreTestAccess::UseProduction(bench.core());
  ExpectTheEventsShowTheBoard("found");
  bench.LoadJob(8000);
  FormOptions form;
  form.ChkBoxNumb = true;
  form.SpinEditNumb = kChips;
  const std::size_t downloadFrom = bench.shell.channelEvents.size();
  ASSERT_EQ(bench.core().Download(form), StartResult::kStarted);
  ExpectTheEventsShowTheBoard("download started");
  // A unit whose chips fail goes on: the run stops at its third chip.
  auto made = [this] { return bench.core().Board().Tile(1).ok + bench.core().Board().Tile(1).ng; };
  for (int step = 0; step < 5000 && made() < kChips; ++step) bench.Run(1);
  ExpectTheEventsShowTheBoard("chips made");
  c.then(bench);
  ExpectTheEventsShowTheBoard(c.name);

  // The download's end is told once, as an outcome, on the unit's channel.
  int downloadOutcomes = 0;
  std::int64_t chips = 0;
  for (std::size_t i = downloadFrom; i < bench.shell.channelEvents.size(); ++i) {
    const RecordedChannelEvent& event = bench.shell.channelEvents[i];
    if (event.outcome && event.outcome->operation == Operation::kDownload) {
      ++downloadOutcomes;
      EXPECT_EQ(event.channel, 1);
      EXPECT_TRUE(event.outcome->Succeeded());
      EXPECT_TRUE(event.changes & kOutcomeTold);
    }
    // Each finished chip is one event of counts, one more than the last.
    if (event.changes & kCountsChanged) {
      EXPECT_EQ(event.tile.ok + event.tile.ng, ++chips) << i;
      EXPECT_EQ(event.tile.state,
                event.tile.ng > 0 && c.failedChips ? TileState::kFailed : TileState::kPassed);
    }
  }
  EXPECT_EQ(downloadOutcomes, 1);
  EXPECT_EQ(chips, kChips);

  // The search resets the gauge before the unit answers; then the unit is found, downloads
  // and programs chips.
  const std::vector<TileState> states = StatesOf(1);
  ASSERT_GE(states.size(), 5U);
  EXPECT_EQ(states[0], TileState::kNotConnected);
  EXPECT_EQ(states[1], TileState::kIdle);
  EXPECT_EQ(states[2], TileState::kDownloading);
  EXPECT_NE(std::find(states.begin(), states.end(), TileState::kProgramming), states.end());
  EXPECT_EQ(states.back(), c.last);
  const ChannelTile& tile = bench.core().Board().Tile(1);
  EXPECT_EQ(tile.ng, c.failedChips ? kChips : 0);
  EXPECT_EQ(tile.failure.has_value(), c.failedChips);

  // velmir-cli's live line for the unit, from the last event told on it.
  const auto last =
      std::find_if(bench.shell.channelEvents.rbegin(), bench.shell.channelEvents.rend(),
                   [](const RecordedChannelEvent& event) { return event.channel == 1; });
  const ChannelEvent event{1, last->changes, last->tile, last->gauge, nullptr};
  EXPECT_EQ(cli::ProgressOf("monitor", event).detail, c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelStream,
    ::testing::Values(StreamCase{"GoodChips", 0.0, [](UnitBench&) {}, TileState::kPassed, false,
                                 "OK=3 NG=0  passed"},
                      StreamCase{"FailedChips", 1.0, [](UnitBench&) {}, TileState::kFailed, true,
                                 "OK=0 NG=3  failed"},
                      StreamCase{"LostUnit", 0.0,
                                 [](UnitBench& bench) { bench.port(1).DeliverHangup(); },
                                 TileState::kLost, false, "OK=3 NG=0  lost"},
                      StreamCase{"StalledUnit", 0.0, [](UnitBench& bench) { bench.Run(1001); },
                                 TileState::kStalled, false, "OK=3 NG=0  stalled"},
                      StreamCase{"ReattachedUnit", 0.0,
                                 [](UnitBench& bench) {
                                   bench.port(1).DeliverHangup();
                                   bench.shell.ports = {};
                                   bench.core().PortsChanged();
                                   bench.shell.ports = {"sim1"};
                                   bench.core().PortsChanged();
                                   bench.Pump();
                                 },
                                 TileState::kIdle, false, "OK=3 NG=0  idle"}),
    [](const auto& info) { return std::string(info.param.name); });

// While a cycle runs the line shows the tile's step, as the tile does.
TEST(ChannelProgress, ShowsTheStepWhileACycleRuns) {
  ChannelTile tile;
  tile.state = TileState::kProgramming;
  tile.step = "main flash 40%";
  tile.ok = 12;
  tile.ng = 1;
  const GaugeView gauge{true, 40, 100, false};
  const ChannelEvent event{2, kStepChanged, tile, gauge, nullptr};
  const cli::UnitProgress monitor = cli::ProgressOf("monitor", event);
  EXPECT_EQ(monitor.detail, "OK=12 NG=1  main flash 40%");
  EXPECT_EQ(monitor.position, 40);
  // An operation's line counts KB from the gauge alone.
  EXPECT_EQ(cli::ProgressOf("download", event).detail, "");
}

}  // namespace
}  // namespace velmir::gang::testing
