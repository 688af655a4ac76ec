// Start-up, the search on the first listed port, the identify check, the refresh and a
// lost port.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/upgrade/wizard_rig.h"

namespace velmir::upgrade::testing {
namespace {

using ::testing::ElementsAre;

// Takes the wizard from start-up to a known unit: it lists and sorts the ports, opens the first,
// writes the identify request and judges the reply, and then goes through repeated search,
// refresh, hang-up and closing. A test sets shell.ports before the call that lists them, pushes
// the unit's bytes in with port.Deliver, and reads the results from the rig's shell and port.
// StartWithUnit is the short way to a wizard that has already had an identify reply, so the open
// it caused is part of the counts checked afterwards.
const Bytes kIdentify(link::kIdentifyRequest.begin(), link::kIdentifyRequest.end());

// Names compare character by character: "COM10" precedes "COM3" because '1' sorts before '3'.
TEST(WizardStart, BannerThenSearchOnTheFirstPortInTextOrder) {
  WizardRig rig;
  rig.shell.ports = {"COM3", "COM10"};
  rig.core.Start();

  EXPECT_EQ(rig.shell.caption, "Velmir200MT Firmware Upgrade Wizard - RV14");
  EXPECT_THAT(rig.shell.paneLines,
              ElementsAre(" *----------------------------------------------------*",
                          " *     Velmir200MT Firmware Upgrade, 2020-04-01       *",
                          " *         Add Chip Support for MT5727/5728           *",
                          " *                                                    *",
                          " *           更新区 CheckSum 1 = 0x041E               *",
                          " *           更新区 CheckSum 2 = 0x20AF               *",
                          " *----------------------------------------------------*", "",
                          "> Checking Device In COM10............"));
  // The core keeps its own record of the pane, which must stay equal to what the shell was given.
  EXPECT_EQ(rig.core.PaneLines(), rig.shell.paneLines);
  // A sorted list: COM10 before COM3; the box still names the last port listed.
  EXPECT_THAT(rig.shell.portBox.items, ElementsAre("COM10", "COM3"));
  // Both rules give COM10 here: it is the last port listed and also the first after sorting.
  EXPECT_EQ(rig.shell.portBox.text, "COM10");
  EXPECT_EQ(rig.port.CommName(), "COM10");
  EXPECT_TRUE(rig.port.IsOpen());
  EXPECT_THAT(rig.port.writes, ElementsAre(kIdentify));
  EXPECT_EQ(rig.shell.devLabel, kSearchingCaption);
  EXPECT_FALSE(rig.shell.buttonsEnabled);
  EXPECT_FALSE(rig.core.DeviceFound());
  EXPECT_EQ(rig.shell.gauge.position, 0);
  EXPECT_FALSE(rig.shell.gauge.red);
}

// With case ignored, "Sim1" is a prefix of "sim10" and goes before it; "sim10" goes before "sim2"
// because digits are compared as characters, not as numbers.
TEST(WizardStart, PortNamesSortAsTextIgnoringCase) {
  WizardRig rig;
  rig.shell.ports = {"ttyUSB0", "sim2", "sim10", "COM9", "ttyACM1", "Sim1"};
  rig.core.Start();
  EXPECT_THAT(rig.shell.portBox.items,
              ElementsAre("COM9", "Sim1", "sim10", "sim2", "ttyACM1", "ttyUSB0"));
  EXPECT_EQ(rig.port.CommName(), "COM9");
}

// With an empty list the search ends before any open or write, and the device label keeps its
// starting text because the shell is never told to change it.
TEST(WizardStart, NoPortStopsTheSearch) {
  WizardRig rig;
  rig.core.Start();
  EXPECT_EQ(rig.shell.portBox.text, "No Device Availiable");
  EXPECT_TRUE(rig.shell.portBox.items.empty());
  EXPECT_EQ(rig.port.openCount, 0);
  EXPECT_TRUE(rig.port.writes.empty());
  // Seven framed lines and the empty one after them; a search would have added a ninth.
  EXPECT_EQ(rig.shell.paneLines.size(), 8U);  // the banner only
  EXPECT_EQ(rig.core.DevLabel(), kDevLabelStart);
  EXPECT_TRUE(rig.shell.devLabel.empty()) << "never changed";
}

// An open that fails quietly is tried once and shows no box. The label stays at the searching
// caption, and the identify request is not written to the closed port.
TEST(WizardStart, PortThatDoesNotOpenGetsNothingAndTheWizardWaits) {
  WizardRig rig;
  rig.port.openable = false;
  rig.shell.ports = {"sim1"};
  rig.core.Start();
  EXPECT_EQ(rig.port.openCount, 1);
  EXPECT_TRUE(rig.port.writes.empty());
  EXPECT_EQ(rig.shell.devLabel, kSearchingCaption);
  rig.Advance(std::chrono::seconds(60));  // the search has no time-out
  EXPECT_TRUE(rig.shell.boxes.empty());
}

// Unlike a port that merely stays closed, an exception from open passes through Start to its
// caller, which has to handle it. The identify request must not have been written by then.
TEST(WizardStart, ErrorRaisedByOpenLeavesTheHandler) {
  WizardRig rig;
  rig.port.openThrows = "Unable to create read thread";
  rig.shell.ports = {"sim1"};
  EXPECT_THROW(rig.core.Start(), link::CommsError);
  EXPECT_TRUE(rig.port.writes.empty());
}

struct NameCase {
  const char* label;
  const char* name;
  bool accepted;
};

class IdentifyReply : public ::testing::TestWithParam<NameCase> {};

// The cases fix the rule: the name has to begin with one of the two spellings, in exactly this
// case, and text such as a version may follow. A refused name leaves the search as it was, with no
// box and no new pane line.
TEST_P(IdentifyReply, AcceptsEitherSpellingOfTheName) {
  const NameCase& c = GetParam();
  WizardRig rig;
  rig.StartWithUnit(c.name);
  EXPECT_EQ(rig.core.DeviceFound(), c.accepted);
  EXPECT_EQ(rig.shell.buttonsEnabled, c.accepted);
  if (c.accepted) {
    EXPECT_EQ(rig.shell.devLabel, c.name);
    EXPECT_EQ(rig.shell.paneLines.back(), std::string("> Find Device : ") + c.name + "!");
  } else {
    EXPECT_EQ(rig.shell.devLabel, kSearchingCaption);
    EXPECT_EQ(rig.shell.paneLines.back(), "> Checking Device In sim1............");
  }
  EXPECT_TRUE(rig.shell.boxes.empty());
}

// The labels become part of the test names, so they must be unique and hold only letters, digits
// and underscores; that is why the dash is spelled out.
INSTANTIATE_TEST_SUITE_P(
    Names, IdentifyReply,
    ::testing::Values(NameCase{"WithoutDash", "Velmir200MT", true},
                      NameCase{"WithoutDashAndVersion", "Velmir200MT V21", true},
                      NameCase{"WithDashAfterTheFirstCheckFails", "Velmir200-MT V14", true},
                      NameCase{"OtherCase", "velmir200-MT", false},
                      NameCase{"Shorter", "Velmir200", false},
                      NameCase{"Other", "Other unit", false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(IdentifyReplyPath, SplitAcrossChunksAfterNoiseIsAccepted) {
  WizardRig rig;
  rig.shell.ports = {"sim1"};
  rig.core.Start();
  const Bytes frame = IdentifyFrame("Velmir200-MT V14");
  // None of these bytes is 0xC0, so the first delimiter the receiver meets is the one that opens
  // the real frame.
  rig.port.Deliver(Bytes{0xFF, 0x41, 0x00});
  for (std::size_t at = 0; at < frame.size(); at += 7) {
    const std::size_t n = std::min<std::size_t>(7, frame.size() - at);
    rig.port.Deliver(std::span(frame).subspan(at, n));
    // Checked only while bytes are still missing: the unit may not count as found before the last
    // piece, which can be shorter than 7 bytes, has arrived.
    if (at + n < frame.size()) {
      EXPECT_FALSE(rig.core.DeviceFound()) << at;
    }
  }
  EXPECT_TRUE(rig.core.DeviceFound());
}

TEST(IdentifyReplyPath, BadFramesAreIgnoredAndTheNextGoodOneCounts) {
  WizardRig rig;
  rig.shell.ports = {"sim1"};
  rig.core.Start();
  // In SLIP framing 0xDB must be followed by 0xDC or 0xDD, so 0x41 after it spoils the whole
  // frame.
  rig.port.Deliver(Bytes{0xC0, 0x01, 0xDB, 0x41, 0x02, 0xC0});  // bad escape
  rig.port.Deliver(Bytes{0xC0, 0x01, 0x02, 0xC0});              // too short
  EXPECT_FALSE(rig.core.DeviceFound());
  rig.port.Deliver(IdentifyFrame("Velmir200MT"));
  EXPECT_TRUE(rig.core.DeviceFound());
  EXPECT_TRUE(rig.shell.boxes.empty());
}

TEST(WizardSearch, SecondSearchClosesListsAgainAndForgetsTheUnit) {
  WizardRig rig;
  rig.StartWithUnit();
  rig.shell.ports = {"sim2", "sim1"};
  rig.core.SearchDevice();
  // The first open came from StartWithUnit, so the second search accounts for one close and one
  // further open.
  EXPECT_EQ(rig.port.closeCount, 1);
  EXPECT_EQ(rig.port.openCount, 2);
  EXPECT_FALSE(rig.core.DeviceFound());
  EXPECT_THAT(rig.shell.portBox.items, ElementsAre("sim1", "sim2"));
  EXPECT_EQ(rig.shell.paneLines.back(), "> Checking Device In sim1............");
  EXPECT_EQ(rig.port.writes.back(), kIdentify);
  // The buttons stay enabled: only a refresh disables them.
  EXPECT_TRUE(rig.shell.buttonsEnabled);
}

TEST(WizardSearch, RefreshListsWithoutSearching) {
  WizardRig rig;
  rig.StartWithUnit();
  // Both counts are taken before the refresh; finding them unchanged afterwards shows that it
  // neither printed a search line nor sent an identify request.
  const std::size_t lines = rig.shell.paneLines.size();
  const std::size_t writes = rig.port.writes.size();
  rig.shell.ports = {"sim3", "sim1"};
  rig.core.RefreshPorts();
  EXPECT_FALSE(rig.shell.buttonsEnabled);
  EXPECT_FALSE(rig.core.DeviceFound());
  EXPECT_FALSE(rig.port.IsOpen());
  EXPECT_THAT(rig.shell.portBox.items, ElementsAre("sim1", "sim3"));
  EXPECT_EQ(rig.shell.paneLines.size(), lines);
  EXPECT_EQ(rig.port.writes.size(), writes);
  // A unit's frame now goes to the identify check, not to the reply handling.
  rig.port.Deliver(StatusReply(link::kCmdFwBlock, 0x2000, 0x31));
  // Status 0x31 would bring up an error box if it were taken as the reply to a block.
  EXPECT_TRUE(rig.shell.boxes.empty());
}

// Sorting puts sim1 first although it is listed second, so sim1 is the port that was opened and
// the one that has to go.
TEST(WizardSearch, HangUpRemovesTheOpenedPortOnly) {
  WizardRig rig;
  rig.StartWithUnit("Velmir200-MT V14", {"sim2", "sim1"});
  rig.port.DeliverHangup();
  EXPECT_THAT(rig.shell.portBox.items, ElementsAre("sim2"));
  // State and buttons stay as they are.
  EXPECT_TRUE(rig.core.DeviceFound());
  EXPECT_TRUE(rig.shell.buttonsEnabled);
  EXPECT_EQ(rig.shell.devLabel, "Velmir200-MT V14");
}

// The refresh leaves no entry to remove, so the hang-up must cope with an empty list; the box is
// copied first to show that its text survives as well.
TEST(WizardSearch, HangUpWithAnEmptyListChangesNothing) {
  WizardRig rig;
  rig.StartWithUnit();
  rig.shell.ports = {};
  rig.core.RefreshPorts();
  const PortBox before = rig.shell.portBox;
  rig.port.DeliverHangup();
  EXPECT_EQ(rig.shell.portBox.items, before.items);
  EXPECT_EQ(rig.shell.portBox.text, before.text);
}

// The shown pane and the core's record have to be emptied together, or later comparisons between
// them would fail.
TEST(WizardPane, ClearInfoEmptiesThePane) {
  WizardRig rig;
  rig.StartWithUnit();
  rig.core.ClearPane();
  EXPECT_TRUE(rig.shell.paneLines.empty());
  EXPECT_TRUE(rig.core.PaneLines().empty());
}

TEST(WizardExit, ExitAndCloseCloseThePort) {
  WizardRig rig;
  rig.StartWithUnit();
  rig.core.ClosePort();
  EXPECT_FALSE(rig.port.IsOpen());
  rig.core.Close();  // a closed port stays closed
  // Still 1 after two calls: Close does not close the port again once ClosePort has done so.
  EXPECT_EQ(rig.port.closeCount, 1);
}

}  // namespace
}  // namespace velmir::upgrade::testing
