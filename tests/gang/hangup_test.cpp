#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gang_rig.h"

namespace velmir::gang::testing {
namespace {

struct HangupCase {
  int channel;
  bool gaugeDisabled;
};

class Hangup : public ::testing::TestWithParam<HangupCase> {};

TEST_P(Hangup, DisconnectsThatChannelAndRemovesItsOwnPort) {
  const HangupCase c = GetParam();
  Rig rig;
  rig.ConnectUnits(3);

  rig.port(c.channel).DeliverHangup();

  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(rig.channel(n).Connected, n != c.channel);
    EXPECT_EQ(rig.port(n).IsOpen(), n != c.channel);
  }
  std::vector<std::string> left = {"COM1", "COM2", "COM3"};
  left.erase(left.begin() + (c.channel - 1));
  EXPECT_EQ(rig.shell.portBox.items, left);
  EXPECT_EQ(rig.shell.portBox.text, left.front());
  EXPECT_EQ(rig.shell.gauges[static_cast<std::size_t>(c.channel - 1)].enabled, !c.gaugeDisabled);
  EXPECT_EQ(rig.shell.infoPanel, kUnitName);
}

INSTANTIATE_TEST_SUITE_P(Channels, Hangup,
                         ::testing::Values(HangupCase{1, true}, HangupCase{2, false},
                                           HangupCase{3, false}));

TEST(HangupOfTheLastPort, EmptiesTheBoxAndResetsTheCaption) {
  Rig rig;
  rig.ConnectUnits(1);
  rig.port(1).DeliverHangup();
  EXPECT_TRUE(rig.shell.portBox.items.empty());
  EXPECT_EQ(rig.shell.portBox.text, "Select COM Port......");
  EXPECT_EQ(rig.shell.infoPanel, "Device = ??????");
}

TEST(HangupDuringAnOperation, EndsThroughTheTimeout) {
  Rig rig;
  rig.ConnectUnits(3);
  rig.BeginOperation(3);
  rig.Deliver(3, {0x01});
  rig.Tick(100);
  rig.port(3).DeliverHangup();
  EXPECT_TRUE(rig.channel(3).Busy);

  rig.Tick(399);
  EXPECT_TRUE(rig.channel(3).Busy);
  const std::size_t lines = rig.shell.paneLines.size();
  rig.Tick(1);
  ASSERT_EQ(rig.shell.paneLines.size(), lines + 2);
  EXPECT_EQ(rig.shell.paneLines[lines], InfoLine("Device 3: Operation Timeout!"));
  EXPECT_EQ(rig.shell.paneLines[lines + 1], DeviceLine(3, "Operation Failed!"));
}

}  // namespace
}  // namespace velmir::gang::testing
