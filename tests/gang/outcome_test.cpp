// Every end of an operation on a channel is one outcome, and what the operator sees of it
// (the red gauge, the status box, the device line) is what the outcome says: a unit that
// fails in any way is never shown one way and counted another.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gang/job/outcome_view.h"
#include "unit_bench.h"

namespace velmir::gang::testing {
namespace {

// Copies the matching outcomes in the order the shell recorded them, so the size of the result is
// the number of times the operation ended on that channel. The tests use it to tell one end from
// none or two.
std::vector<Outcome> OutcomesOf(const FakeShell& shell, int channel, Operation operation) {
  std::vector<Outcome> found;
  for (const Outcome& outcome : shell.outcomes) {
    if (outcome.channel == channel && outcome.operation == operation) found.push_back(outcome);
  }
  return found;
}

// Matches "Device N" as a substring, so device 1 would also pick up the lines of device 10. The
// bench it is used with has four units, which keeps the labels distinct.
std::vector<std::string> LinesOf(const FakeShell& shell, int device) {
  std::vector<std::string> lines;
  const std::string label = "Device " + std::to_string(device);
  for (const std::string& line : shell.paneLines) {
    if (line.find(label) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// One way for unit 3 to end a download. A null fault leaves the unit's configuration as it is, and
// a code of 0 means the code is not compared, not that 0 is expected.
struct EndCase {
  const char* label;
  void (*fault)(sim::FaultConfig& faults);  // unit 3's
  bool unplugBeforeClick;                   // unit 3's port closed before the click
  OutcomeKind kind;                         // unit 3's outcome
  std::uint8_t code;                        // checked when not 0
};

class OperationEnd : public ::testing::TestWithParam<EndCase> {};

// Disturbs only unit 3 of four, then compares what the shell shows with ViewOf(outcome) instead of
// fixed texts, so the view's wording can change without touching this test as long as the shell
// follows it.
TEST_P(OperationEnd, IsOneOutcomeAndShowsWhatItSays) {
  const EndCase& c = GetParam();
  std::vector<sim::UnitConfig> configs(4);
  // Units count from 1 and the vectors from 0, so configs[2] and gauges[2] both belong to unit 3.
  // The fault has to be set before the bench is built from the configs.
  if (c.fault != nullptr) c.fault(configs[2].faults);
  UnitBench bench(4, configs);
  bench.LoadJob();
  // Closed only after the bench is up and the job loaded, so it is the download that meets the
  // closed port. The start is still expected to succeed, with three other channels open.
  if (c.unplugBeforeClick) bench.port(3).Close();
  ASSERT_EQ(bench.core().Download(FormOptions{}), StartResult::kStarted);
  // At 10 ms a step this is six seconds, enough for the silent unit's time-out to expire.
  bench.Run(600);

  const std::vector<Outcome> ended = OutcomesOf(bench.shell, 3, Operation::kDownload);
  ASSERT_EQ(ended.size(), 1U);
  const Outcome& outcome = ended[0];
  EXPECT_EQ(outcome.kind, c.kind);
  if (c.code != 0) {
    EXPECT_EQ(outcome.code, c.code);
  }

  const OutcomeView view = ViewOf(outcome);
  EXPECT_EQ(bench.shell.gauges[2].red, view.gaugeRed);
  // The gauge ends full in each case, failed or not; only its colour follows the outcome.
  EXPECT_EQ(bench.shell.gauges[2].position, bench.shell.gauges[2].maximum);
  EXPECT_FALSE(bench.core().Channel(3).Busy);
  // Fatal because a view can lack a device line, as a lost idle unit's does, and the next check
  // builds a line from it.
  ASSERT_NE(view.deviceLine, nullptr);
  EXPECT_EQ(LinesOf(bench.shell, 3).back(), DeviceLine(3, view.deviceLine));
  if (view.infoLine != nullptr) {
    // Counted over the whole pane, so the line may be neither missing nor repeated for another
    // unit.
    EXPECT_EQ(std::count(bench.shell.paneLines.begin(), bench.shell.paneLines.end(),
                         InfoLine(view.infoLine)),
              1);
  }
  // The count covers all four units: the three good downloads must not open a box of their own.
  ASSERT_EQ(bench.shell.boxes.size(), view.statusBox ? 1U : 0U);
  if (view.statusBox) {
    EXPECT_EQ(bench.shell.boxes[0].kind, BoxKind::kError);
    // Closing the box adds its text as a new device line, so the check of view.deviceLine as the
    // last line has to come before this call.
    bench.shell.boxes[0].onClosed();
    EXPECT_EQ(LinesOf(bench.shell, 3).back(), DeviceLine(3, bench.shell.boxes[0].text));
  }
  // The other units' downloads went on and ended well, each with its own outcome.
  for (int n : {1, 2, 4}) {
    const std::vector<Outcome> theirs = OutcomesOf(bench.shell, n, Operation::kDownload);
    ASSERT_EQ(theirs.size(), 1U) << n;
    EXPECT_TRUE(theirs[0].Succeeded()) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, OperationEnd,
    ::testing::Values(EndCase{"Ok", nullptr, false, OutcomeKind::kOk, 0},
                      EndCase{"UnitStatus",
                              [](sim::FaultConfig& f) {
                                // The 0x2C set here must come back as the outcome's code; this is
                                // the one case that compares it.
                                f.statusOverrides = {{0x55, 0x2C}};
                              },
                              false, OutcomeKind::kUnitStatus, 0x2C},
                      // A wrong check word decodes; the reply's check gives its status.
                      EndCase{"CorruptCheckWord", [](sim::FaultConfig& f) { f.corruptEvery = 2; },
                              false, OutcomeKind::kUnitStatus, 0},
                      EndCase{"TimedOut",
                              [](sim::FaultConfig& f) {
                                f.faultsAfter = 1;
                                f.silent = true;
                              },
                              false, OutcomeKind::kTimedOut, 0},
                      EndCase{"WriteRefused", nullptr, true, OutcomeKind::kWriteRefused, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// Hands the raw frame to channel 2 through the rig, with no simulated unit behind it, so the bytes
// reach the core exactly as written.
TEST(OperationEnd, FrameThatDoesNotDecodeIsADecodeError) {
  Rig rig;
  rig.ConnectUnits(2);
  rig.BeginOperation(2);
  rig.Deliver(2, Bytes{0xC0, 0x55, 0xDB, 0x00, 0x01, 0x02, 0x03, 0x04, 0xC0});
  ASSERT_FALSE(rig.shell.outcomes.empty());
  const Outcome& outcome = rig.shell.outcomes.back();
  EXPECT_EQ(outcome.channel, 2);
  EXPECT_EQ(outcome.operation, Operation::kDownload);
  EXPECT_EQ(outcome.kind, OutcomeKind::kDecodeError);
  EXPECT_TRUE(rig.shell.gauges[1].red);
  EXPECT_EQ(rig.shell.boxes.size(), 1U);
}

TEST(OperationEnd, ReadChipAndProgramNameTheirOperation) {
  UnitBench bench(1);
  bench.LoadJob();
  ASSERT_EQ(bench.core().Program(FormOptions{}), StartResult::kStarted);
  // Lets the first operation end before the next one starts on the same channel. The size checks
  // below then show that neither ended twice or under the other's name.
  bench.Run(10);
  ASSERT_EQ(bench.core().ReadChip(FormOptions{}), StartResult::kStarted);
  bench.Run(10);
  ASSERT_EQ(OutcomesOf(bench.shell, 1, Operation::kProgram).size(), 1U);
  EXPECT_TRUE(OutcomesOf(bench.shell, 1, Operation::kProgram)[0].Succeeded());
  ASSERT_EQ(OutcomesOf(bench.shell, 1, Operation::kReadChip).size(), 1U);
  EXPECT_TRUE(OutcomesOf(bench.shell, 1, Operation::kReadChip)[0].Succeeded());
}

TEST(OperationEnd, SearchAndLossOfAnIdleUnitAreOutcomesToo) {
  UnitBench bench(2);
  // No operation was started here: building the bench already searched for the units and left one
  // outcome for each.
  for (int n : {1, 2}) {
    const std::vector<Outcome> found = OutcomesOf(bench.shell, n, Operation::kSearch);
    ASSERT_EQ(found.size(), 1U) << n;
    EXPECT_TRUE(found[0].Succeeded()) << n;
  }
  bench.port(2).DeliverHangup();
  ASSERT_FALSE(bench.shell.outcomes.empty());
  EXPECT_EQ(bench.shell.outcomes.back(),
            (Outcome{2, Operation::kMonitoring, OutcomeKind::kLost, 0}));
  // A lost unit's channel shows nothing through the outcome: the hang-up has its own line.
  const OutcomeView view = ViewOf(bench.shell.outcomes.back());
  EXPECT_EQ(view.deviceLine, nullptr);
  EXPECT_FALSE(view.statusBox);
}

// The counterpart of the idle loss above: with a download under way the hang-up itself gives no
// kLost outcome, and the channel ends once, as kTimedOut. A second outcome would count the same
// unit twice.
TEST(OperationEnd, UnitLostMidOperationEndsOnceByItsTimeOut) {
  UnitBench bench(2);
  bench.LoadJob();
  bench.core().Download(FormOptions{});
  bench.port(2).DeliverHangup();  // before any reply reached the core
  bench.Run(600);
  const std::vector<Outcome> ended = OutcomesOf(bench.shell, 2, Operation::kDownload);
  ASSERT_EQ(ended.size(), 1U);
  EXPECT_EQ(ended[0].kind, OutcomeKind::kTimedOut);
  for (const Outcome& outcome : bench.shell.outcomes) {
    EXPECT_NE(outcome.kind, OutcomeKind::kLost) << "the time-out tells this loss";
  }
}

// Whether a job is loaded, whether a unit is connected and what the address field holds, with the
// result Download must return for them.
struct StartCase {
  const char* label;
  bool loadJob;
  bool connectUnit;
  const char* addressText;
  StartResult expected;
};

class StartOfAnOperation : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartOfAnOperation, SaysWhetherAnyChannelStarted) {
  const StartCase& c = GetParam();
  // A bench of zero units is how the NoUnit case gets a core with nothing connected.
  UnitBench bench(c.connectUnit ? 1 : 0);
  if (c.loadJob) bench.LoadJob();
  FormOptions form;
  form.EditDevAddr = c.addressText;
  EXPECT_EQ(bench.core().Download(form), c.expected);
}

// Each refused case spoils one condition and keeps the other two good, so the result can only come
// from that condition. Which one wins when several are bad is not covered.
INSTANTIATE_TEST_SUITE_P(
    Starts, StartOfAnOperation,
    ::testing::Values(StartCase{"Started", true, true, "0x56", StartResult::kStarted},
                      StartCase{"NoImage", false, true, "0x56", StartResult::kRefused},
                      StartCase{"NotANumber", true, true, "0xZZ", StartResult::kBadNumber},
                      StartCase{"NoUnit", true, false, "0x56", StartResult::kNoUnit}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace velmir::gang::testing
