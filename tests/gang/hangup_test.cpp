/*
 * Checks what a hangup on one port does to a gang core on the in-memory rig: that channel
 * disconnects and closes its port, one pane line reports it, and the port box and the info panel
 * follow. Each test first connects units, then calls DeliverHangup and reads the effects from the
 * recording shell and the core's channel records. The last one hangs up in the middle of an
 * operation and counts ticks until the timeout ends it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gang_rig.h"

namespace velmir::gang::testing {
namespace {

class Hangup : public ::testing::TestWithParam<int> {};

TEST_P(Hangup, DisconnectsThatChannelSaysSoAndRemovesItsOwnPort) {
  const int lostChannel = GetParam();
  Rig rig;
  rig.ConnectUnits(kChannelCount);
  // Counted after the units have connected, so the later check sees just what the hangup adds: one
  // line.
  const std::size_t lines = rig.shell.paneLines.size();

  rig.port(lostChannel).DeliverHangup();

  for (int n = 1; n <= kChannelCount; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(rig.channel(n).Connected, n != lostChannel);
    EXPECT_EQ(rig.port(n).IsOpen(), n != lostChannel);
    // Every channel greys its own gauge out, and only its own.
    EXPECT_EQ(rig.shell.gauges[static_cast<std::size_t>(n - 1)].enabled, n != lostChannel);
  }
  const std::string port = "COM" + std::to_string(lostChannel);
  ASSERT_EQ(rig.shell.paneLines.size(), lines + 1);
  EXPECT_EQ(rig.LastLine(), DeviceLine(lostChannel, "Lost Device On Port " + port + "!"));
  // The remaining ports keep their order and the box selects the first of them. Losing channel 1
  // puts COM2 in the box; losing 2, 3 or 8 leaves COM1 there.
  std::vector<std::string> left;
  for (int n = 1; n <= kChannelCount; ++n) {
    if (n != lostChannel) left.push_back("COM" + std::to_string(n));
  }
  EXPECT_EQ(rig.shell.portBox.items, left);
  EXPECT_EQ(rig.shell.portBox.text, left.front());
  EXPECT_EQ(rig.shell.infoPanel, kUnitName);
}

INSTANTIATE_TEST_SUITE_P(Channels, Hangup, ::testing::Values(1, 2, 3, 8));

// The panel names the unit identified last; once that unit is lost it names another one
// that is still connected, and never a lost one.
TEST(HangupOfTheNamedUnit, ThePanelNamesAConnectedUnitOrNone) {
  Rig rig;
  rig.Start({"COM1", "COM2", "COM3"});
  // Answering in the order 1, 3, 2 makes the named unit neither the first nor the highest channel,
  // so naming by channel number would fail the check below.
  rig.Answer(1, "Velmir200-MT A");
  rig.Answer(3, "Velmir200-MT C");
  rig.Answer(2, "Velmir200-MT B");
  ASSERT_EQ(rig.shell.infoPanel, "Velmir200-MT B");

  rig.port(3).DeliverHangup();  // not the named one
  EXPECT_EQ(rig.shell.infoPanel, "Velmir200-MT B");
  rig.port(2).DeliverHangup();
  EXPECT_EQ(rig.shell.infoPanel, "Velmir200-MT A");
  EXPECT_EQ(rig.core().InfoPanelCaption(), "Velmir200-MT A");
  rig.port(1).DeliverHangup();
  EXPECT_EQ(rig.shell.infoPanel, "Device = ??????");
}

TEST(HangupOfTheNamedUnit, AfterANewSearchTheFirstAnswerIsNamed) {
  Rig rig;
  rig.ConnectUnits(2);
  rig.core().SearchDevices();  // the panel says it is searching
  rig.Answer(1, "Velmir200-MT A");
  rig.port(2).DeliverHangup();  // never answered this search: the panel keeps unit 1
  EXPECT_EQ(rig.shell.infoPanel, "Velmir200-MT A");
  EXPECT_EQ(rig.LastLine(), DeviceLine(2, "Lost Device On Port COM2!"));
}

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
  EXPECT_EQ(rig.LastLine(), DeviceLine(3, "Lost Device On Port COM3!"));

  // The operation outlives the hangup: the channel is still busy after 100 + 399 ticks and the
  // 500th ends it.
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
