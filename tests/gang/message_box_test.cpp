#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gang_rig.h"

namespace velmir::gang::testing {
namespace {

// A damaged reply to channel 3's operation asks for an error box. The box is only recorded:
// while it stays open, channels 3 and 5 go on receiving, and the status line follows once
// the operator has closed it.
TEST(FailureBox, OtherWorkGoesOnWhileItIsOpen) {
  Rig rig;
  rig.ConnectUnits(5);
  rig.BeginOperation(3);

  rig.Deliver(3, {0xC0, 1, 2, 3, 0xDB, 0x41, 6, 7, 8, 9, 0xC0});

  ASSERT_EQ(rig.shell.boxes.size(), 1U);
  EXPECT_EQ(rig.shell.boxes[0].kind, BoxKind::kError);
  EXPECT_EQ(rig.shell.boxes[0].text, "Operate Error! Code=042(0x2A)");
  EXPECT_EQ(rig.LastLine(), DeviceLine(3, "Operation Failed!"));
  EXPECT_FALSE(rig.channel(3).Busy);

  // Both channels keep processing with the box still open, and so does the timer.
  rig.Deliver(3, Frame(InfoPacket(0x31)));
  rig.Deliver(5, Frame(InfoPacket(0x51)));
  EXPECT_EQ(rig.packets,
            (std::vector<std::pair<int, Bytes>>{{3, InfoPacket(0x31)}, {5, InfoPacket(0x51)}}));
  rig.BeginOperation(5);
  rig.Tick(500);
  EXPECT_EQ(rig.LastLine(), DeviceLine(5, "Operation Failed!"));
  EXPECT_EQ(rig.shell.boxes.size(), 1U);
  const std::size_t lines = rig.shell.paneLines.size();

  rig.shell.boxes[0].onClosed();
  ASSERT_EQ(rig.shell.paneLines.size(), lines + 1);
  EXPECT_EQ(rig.LastLine(), DeviceLine(3, "Operate Error! Code=042(0x2A)"));
}

TEST(FailureBox, ClosedAfterTheCoreIsGoneDoesNothing) {
  std::function<void()> onClosed;
  {
    Rig rig;
    rig.ConnectUnits(1);
    GangCoreTestAccess::ShowDeviceStatus(rig.core(), 1, 0x31);
    ASSERT_EQ(rig.shell.boxes.size(), 1U);
    EXPECT_EQ(rig.shell.boxes[0].text, "Data Verify Error!");
    onClosed = rig.shell.boxes[0].onClosed;
  }
  onClosed();  // must not touch the destroyed core (the sanitizers watch)
}

struct StatusCase {
  std::uint8_t code;
  const char* text;
};

class StatusTexts : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusTexts, NameTheCode) {
  Rig rig;
  rig.ConnectUnits(1);
  GangCoreTestAccess::ShowDeviceStatus(rig.core(), 1, GetParam().code);
  ASSERT_EQ(rig.shell.boxes.size(), 1U);
  EXPECT_EQ(rig.shell.boxes[0].text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Codes, StatusTexts,
                         ::testing::Values(StatusCase{0x20, "Data packet Error!"},
                                           StatusCase{0x23, "Packet Error!"},
                                           StatusCase{0x6A, "Read Data Error!"},
                                           StatusCase{0x07, "Operate Error! Code=07(0x07)"},
                                           StatusCase{0xFF, "Operate Error! Code=0255(0xFF)"}));

}  // namespace
}  // namespace velmir::gang::testing
