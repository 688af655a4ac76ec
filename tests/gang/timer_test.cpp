/*
 * Drives the per-channel countdown and the progress gauge through a simulated rig, with time
 * advancing only through explicit Tick calls, so each expiry can be checked to the exact tick. A
 * test connects its units, starts an operation or a progress phase, then ticks, delivers bytes or
 * reports a result. It reads the outcome from the channel state and from the lines and gauges
 * recorded by the shell.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gang_rig.h"

namespace velmir::gang::testing {
namespace {

struct OperationCase {
  int channel;
  int ticks;  // loaded by StartDeviceProgress
};

class OperationTimeout : public ::testing::TestWithParam<OperationCase> {};

TEST_P(OperationTimeout, ReportsTheTimeoutLineThenTheFailure) {
  const OperationCase c = GetParam();
  Rig rig;
  rig.ConnectUnits(kChannelCount);
  rig.BeginOperation(c.channel, 10);
  EXPECT_EQ(rig.channel(c.channel).TimeoutTicks, c.ticks);

  rig.Tick(c.ticks - 1);
  EXPECT_TRUE(rig.channel(c.channel).Busy);
  // Taken one tick before expiry, so the two lines counted below come from the final tick alone.
  const std::size_t lines = rig.shell.paneLines.size();
  rig.Tick(1);

  ASSERT_EQ(rig.shell.paneLines.size(), lines + 2);
  EXPECT_EQ(rig.shell.paneLines[lines],
            InfoLine("Device " + std::to_string(c.channel) + ": Operation Timeout!"));
  EXPECT_EQ(rig.shell.paneLines[lines + 1], DeviceLine(c.channel, "Operation Failed!"));
  EXPECT_FALSE(rig.channel(c.channel).Busy);
  EXPECT_EQ(rig.channel(c.channel).PendingCmd, PendingCommand::kIdle);
  // Channels count from 1 and gauges from 0: channel 8 is gauges[7].
  const GaugeView& gauge = rig.shell.gauges[static_cast<std::size_t>(c.channel - 1)];
  EXPECT_TRUE(gauge.red);
  EXPECT_EQ(gauge.maximum, 10);
  EXPECT_EQ(gauge.position, 10);

  // Idle from here on: no second report.
  rig.Tick(c.ticks + 1);
  EXPECT_EQ(rig.shell.paneLines.size(), lines + 2);
}

// Channel 1 loads a longer count than channels 2 and 8, so both values are run through the same
// steps.
INSTANTIATE_TEST_SUITE_P(Channels, OperationTimeout,
                         ::testing::Values(OperationCase{1, 2000}, OperationCase{2, 500},
                                           OperationCase{8, 500}));

TEST(Timer, ReceivedChunkPostponesTheTimeout) {
  Rig rig;
  rig.ConnectUnits(2);
  rig.BeginOperation(2);
  rig.Tick(400);
  // 400 of the 500 ticks are used up; the chunk reloads the full 500, so 499 more leave 1 and the
  // operation is still busy. Without the reload it would end after another 100.
  rig.Deliver(2, {0x01});
  rig.Tick(499);
  EXPECT_TRUE(rig.channel(2).Busy);
  rig.Tick(1);
  EXPECT_FALSE(rig.channel(2).Busy);
  EXPECT_EQ(rig.LastLine(), DeviceLine(2, "Operation Failed!"));
}

TEST(Timer, ReceiveErrorDuringAnOperationStillTimesOut) {
  Rig rig;
  rig.ConnectUnits(3);
  rig.BeginOperation(3);
  rig.Deliver(3, {0xC0, 0x01, 0x02});
  const std::size_t lines = rig.shell.paneLines.size();

  // The error discards the three buffered bytes but leaves the operation pending and the port
  // open, without a line in the pane; the countdown is what ends it.
  rig.port(3).DeliverError(link::kLineFraming);
  EXPECT_EQ(rig.channel(3).RxCount, 0);
  EXPECT_TRUE(rig.channel(3).Busy);
  EXPECT_EQ(rig.channel(3).PendingCmd, PendingCommand::kWriteMain);
  EXPECT_TRUE(rig.port(3).IsOpen());
  EXPECT_EQ(rig.shell.paneLines.size(), lines);

  rig.Tick(500);
  ASSERT_EQ(rig.shell.paneLines.size(), lines + 2);
  EXPECT_EQ(rig.shell.paneLines[lines], InfoLine("Device 3: Operation Timeout!"));
}

TEST(Timer, UnconnectedChannelWithoutIdleStateDoesNotCount) {
  Rig rig;
  rig.Start({"COM1"});  // no answer
  rig.Tick(300);
  EXPECT_EQ(rig.channel(1).TimeoutTicks, 300);
}

TEST(Timer, IdleCountWrapsAfterDroppingInput) {
  Rig rig;
  rig.ConnectUnits(2);
  rig.Tick(100);  // the count loaded by the identify reply runs out
  EXPECT_EQ(rig.channel(2).TimeoutTicks, 0);
  rig.Tick(1);
  // The count is a 16-bit unsigned value, so one tick below 0 gives 65535.
  EXPECT_EQ(rig.channel(2).TimeoutTicks, 65535);
}

struct GaugeCase {
  std::uint16_t maximum;
  int position;
};

class StartProgressGauge : public ::testing::TestWithParam<GaugeCase> {};

TEST_P(StartProgressGauge, PositionThreeStaysInsideTheNewMaximum) {
  Rig rig;
  rig.ConnectUnits(1);
  // Leaves a red, full bar behind, so the checks below prove that the new phase resets both colour
  // and position.
  GangCoreTestAccess::ReportDeviceResult(rig.core(), 1,
                                         true);  // full red bar before the phase starts
  GangCoreTestAccess::StartDeviceProgress(rig.core(), 1, GetParam().maximum);

  const GaugeView& gauge = rig.shell.gauges[0];
  EXPECT_EQ(gauge.maximum, GetParam().maximum);
  EXPECT_EQ(gauge.position, GetParam().position);
  EXPECT_FALSE(gauge.red);
  EXPECT_TRUE(rig.channel(1).Busy);
  EXPECT_EQ(rig.channel(1).CurrentBlock, 0);
}

// The position is the smaller of 3 and the maximum: 258 gives 3, 2 gives 2, 0 gives 0.
INSTANTIATE_TEST_SUITE_P(Maximums, StartProgressGauge,
                         ::testing::Values(GaugeCase{258, 3}, GaugeCase{2, 2}, GaugeCase{0, 0}));

TEST(Report, SuccessFillsTheGaugeBlue) {
  Rig rig;
  rig.ConnectUnits(2);
  rig.BeginOperation(2, 66);
  GangCoreTestAccess::ReportDeviceResult(rig.core(), 2, false);
  EXPECT_EQ(rig.LastLine(), DeviceLine(2, "Operation Success!"));
  EXPECT_FALSE(rig.shell.gauges[1].red);
  // No progress was delivered, so the result itself moves the bar to its maximum of 66.
  EXPECT_EQ(rig.shell.gauges[1].position, 66);
  EXPECT_EQ(rig.channel(2).PendingCmd, PendingCommand::kIdle);
}

}  // namespace
}  // namespace velmir::gang::testing
