/*
 * Drives the search for programmer units against fake serial ports and a fake window. Starting
 * lists the ports, then opens them in order and sends an identify request on each, one channel per
 * port and at most eight. A channel counts as connected only once a fitting reply has been
 * delivered, so a test decides which units answer and when. Searching again closes and probes
 * anew, while refreshing only clears and lists. The results are read from the channels, the ports'
 * write and open counts, the gauges and the pane lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gang_rig.h"
#include "link/identify.h"
#include "tests/support/pane_text.h"

namespace velmir::gang::testing {
namespace {

// Held as Bytes so that it compares directly with the whole chunks a port has recorded.
const Bytes kIdentifyRequest(link::kIdentifyRequest.begin(), link::kIdentifyRequest.end());

TEST(StartUp, GreetsProbesAndAcceptsTwoUnits) {
  Rig rig;
  rig.Start({"COM5", "COM9"});
  rig.Answer(1, "Velmir200-MT V14");
  rig.Answer(2, "Velmir200-MT V15");

  // Both ports are probed before any reply is taken, so the two checking lines come first and the
  // finds follow in the order of the answers.
  const std::vector<std::string> expected = {
      InfoLine("Hello! Velmir200MT User!"),
      InfoLine("Checking Device 1 In COM5............"),
      InfoLine("Checking Device 2 In COM9............"),
      DeviceLine(1, "Find Device : Velmir200-MT V14!"),
      DeviceLine(2, "Find Device : Velmir200-MT V15!"),
  };
  EXPECT_EQ(AllLines(rig.core().PaneLines()), expected);
  EXPECT_EQ(rig.shell.paneLines, expected);
  // The panel shows the unit that answered last, and the port box the last port listed.
  EXPECT_EQ(rig.shell.infoPanel, "Velmir200-MT V15");
  EXPECT_EQ(rig.core().InfoPanelCaption(), "Velmir200-MT V15");
  EXPECT_EQ(rig.shell.portBox.text, "COM9");

  for (int n : {1, 2}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(rig.port(n).CommName(), n == 1 ? "COM5" : "COM9");
    EXPECT_EQ(rig.port(n).writes, std::vector<Bytes>{kIdentifyRequest});
    EXPECT_TRUE(rig.channel(n).Connected);
    EXPECT_EQ(rig.channel(n).PendingCmd, PendingCommand::kIdle);
    EXPECT_EQ(rig.channel(n).TimeoutTicks, 100);
    // Channels count from 1 and gauges from 0, hence the n - 1.
    EXPECT_TRUE(rig.shell.gauges[static_cast<std::size_t>(n - 1)].enabled);
  }
  EXPECT_FALSE(rig.channel(3).Connected);
  EXPECT_FALSE(rig.shell.gauges[2].enabled);
}

TEST(StartUp, TenPortsProbeOnlyEight) {
  Rig rig;
  std::vector<std::string> names;
  for (int i = 0; i < 10; ++i) names.push_back("ttyUSB" + std::to_string(i));
  rig.Start(names);

  EXPECT_EQ(rig.shell.portBox.items, names);
  // The box offers all ten ports and shows the last one, although that port gets no channel.
  EXPECT_EQ(rig.shell.portBox.text, "ttyUSB9");
  // The ports past the eighth are named, not ignored without a word.
  ASSERT_EQ(rig.shell.paneLines.size(), 1U + 1U + 8U);
  EXPECT_EQ(rig.shell.paneLines[1], InfoLine("Ports left out (8 channels): ttyUSB8, ttyUSB9"));
  EXPECT_EQ(rig.LastLine(), InfoLine("Checking Device 8 In ttyUSB7............"));
  // Channel n has the port at index n - 1, so channel 8 probes ttyUSB7. One open and one write
  // mean that no port was probed twice.
  for (int n = 1; n <= kChannelCount; ++n) {
    EXPECT_EQ(rig.port(n).openCount, 1) << n;
    EXPECT_EQ(rig.port(n).writes.size(), 1U) << n;
  }
}

TEST(StartUp, NoListedPortEndsTheSearchAtOnce) {
  Rig rig;
  rig.Start({});
  // The text must match the window's spelling letter for letter.
  EXPECT_EQ(rig.shell.portBox.text, "No Device Availiable");
  EXPECT_EQ(rig.shell.paneLines, std::vector<std::string>{InfoLine("Hello! Velmir200MT User!")});
  EXPECT_EQ(rig.core().InfoPanelCaption(), "Device = ??????");
  EXPECT_EQ(rig.port(1).openCount, 0);
}

// Replies that must leave a probed channel unconnected without a word.
struct RejectedReply {
  const char* label;
  Bytes chunk;
};

class RejectedIdentify : public ::testing::TestWithParam<RejectedReply> {};

TEST_P(RejectedIdentify, LeavesTheChannelUnconnectedAndSilent) {
  Rig rig;
  rig.Start({"COM5"});
  const std::vector<std::string> before = rig.shell.paneLines;
  rig.Deliver(1, GetParam().chunk);

  EXPECT_FALSE(rig.channel(1).Connected);
  EXPECT_EQ(rig.shell.paneLines, before);
  // The search text stays, as no unit has replaced it.
  EXPECT_EQ(rig.shell.infoPanel, "Searching Devices............");
  EXPECT_TRUE(rig.shell.boxes.empty());
  // A later good reply on the same channel is still accepted.
  rig.Answer(1);
  EXPECT_TRUE(rig.channel(1).Connected);
}

// The name is compared with case, and one missing letter is enough to refuse it. In the last case
// 0xDB opens an escape and 0x41 is no valid second byte, so the frame is damaged. The good reply
// that follows in the test shows that the receiver finds its way back after it.
INSTANTIATE_TEST_SUITE_P(
    Replies, RejectedIdentify,
    ::testing::Values(RejectedReply{"WizardName", IdentifyFrame("Velmir200MT")},
                      RejectedReply{"LowerCase", IdentifyFrame("velmir200-MT")},
                      RejectedReply{"ShortName", IdentifyFrame("Velmir200-M")},
                      RejectedReply{"NotIdentify", Frame({0xA4, 0xA5, 0x35, 5, 0, 0, 0, 0})},
                      RejectedReply{"BadEscape",
                                    Bytes{0xC0, 0xA3, 0xA5, 0x35, 0x0F, 0xDB, 0x41, 0, 0, 0xC0}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Search, AgainWhileConnectedClosesAndProbesFromChannelOne) {
  Rig rig;
  rig.ConnectUnits(2);
  const std::size_t lines = rig.shell.paneLines.size();

  rig.core().SearchDevices();

  for (int n : {1, 2}) {
    SCOPED_TRACE(n);
    // The first open and write belong to the connecting, the second to this search. The port must
    // be closed in between, and the unit has to answer again before it counts as connected.
    EXPECT_EQ(rig.port(n).closeCount, 1);
    EXPECT_EQ(rig.port(n).openCount, 2);
    EXPECT_TRUE(rig.port(n).IsOpen());
    EXPECT_EQ(rig.port(n).writes.size(), 2U);
    EXPECT_FALSE(rig.channel(n).Connected);
    EXPECT_FALSE(rig.shell.gauges[static_cast<std::size_t>(n - 1)].enabled);
  }
  // Only the two checking lines are added, so a repeated search does not greet again.
  ASSERT_EQ(rig.shell.paneLines.size(), lines + 2);
  EXPECT_EQ(rig.shell.paneLines[lines], InfoLine("Checking Device 1 In COM1............"));
  EXPECT_EQ(rig.shell.infoPanel, "Searching Devices............");
}

// A search closes every connected port but clears the flag only on the channels it probes. With
// one port left, channels 2 and 3 stay flagged as connected with their ports closed, so Connected
// alone does not tell that a port can be written to.
TEST(Search, FewerPortsLeaveHigherChannelsFlagsWithPortsClosed) {
  Rig rig;
  rig.ConnectUnits(3);
  rig.shell.ports = {"COM1"};

  rig.core().SearchDevices();

  EXPECT_FALSE(rig.channel(1).Connected);
  EXPECT_TRUE(rig.port(1).IsOpen());
  for (int n : {2, 3}) {
    EXPECT_TRUE(rig.channel(n).Connected) << n;
    EXPECT_FALSE(rig.port(n).IsOpen()) << n;
  }
}

TEST(Search, ClearsInputBusyAndGauges) {
  Rig rig;
  rig.ConnectUnits(2);
  rig.BeginOperation(2);
  // The start of a frame without its end, which leaves bytes waiting. If the search kept them,
  // they would run into the next reply.
  rig.Deliver(2, {0xC0, 0x01});

  rig.core().SearchDevices();

  EXPECT_FALSE(rig.channel(2).Busy);
  EXPECT_EQ(rig.channel(2).RxCount, 0);
  const GaugeView& gauge = rig.shell.gauges[1];
  EXPECT_FALSE(gauge.enabled);
  EXPECT_EQ(gauge.position, 0);
  EXPECT_FALSE(gauge.red);
}

// An exception while opening ends the whole search: port 1 has been probed by then and port 3 is
// not touched. The checking line is written before the port is opened, so it names the port that
// failed.
TEST(Search, OpenErrorEndsTheSearchAtThatPort) {
  Rig rig;
  rig.port(2).openThrows = "Unable to create read thread";
  rig.Start({"COM1", "COM2", "COM3"});

  ASSERT_EQ(rig.shell.boxes.size(), 1U);
  EXPECT_EQ(rig.shell.boxes[0].kind, BoxKind::kError);
  EXPECT_EQ(rig.shell.boxes[0].text, "Unable to create read thread");
  EXPECT_EQ(rig.port(1).writes.size(), 1U);
  EXPECT_EQ(rig.port(3).openCount, 0);
  EXPECT_EQ(rig.LastLine(), InfoLine("Checking Device 2 In COM2............"));
}

// A port that stays closed without an exception is passed over, and the search goes on with the
// next one.
TEST(Search, PortThatDoesNotOpenIsSkippedSilently) {
  Rig rig;
  rig.port(1).openable = false;
  rig.Start({"COM1", "COM2"});

  EXPECT_TRUE(rig.port(1).writes.empty());
  EXPECT_EQ(rig.port(2).writes.size(), 1U);
  EXPECT_TRUE(rig.shell.boxes.empty());
}

TEST(Fresh, ClearsFlagsAndRelistsWithoutProbing) {
  Rig rig;
  rig.ConnectUnits(2);
  rig.BeginOperation(1);
  // Copied after the operation has begun, so the later comparison shows that the refresh itself
  // writes nothing to the pane.
  const std::vector<std::string> lines = rig.shell.paneLines;
  const int listings = rig.shell.listings;
  rig.shell.ports = {"COM1", "COM2", "COM7"};

  rig.core().RefreshDevices();

  // Goes over all eight channels: unlike a search, a refresh leaves no connected flag behind.
  for (int n = 1; n <= kChannelCount; ++n) {
    EXPECT_FALSE(rig.channel(n).Connected) << n;
    EXPECT_FALSE(rig.channel(n).Busy) << n;
    EXPECT_FALSE(rig.port(n).IsOpen()) << n;
  }
  // Still the one request from connecting, so listing the ports has sent nothing.
  EXPECT_EQ(rig.port(1).writes.size(), 1U);
  EXPECT_EQ(rig.shell.listings, listings + 1);
  EXPECT_EQ(rig.shell.portBox.items, (std::vector<std::string>{"COM1", "COM2", "COM7"}));
  EXPECT_EQ(rig.shell.paneLines, lines);
  // No gauge looks connected until a unit answers again.
  for (const GaugeView& gauge : rig.shell.gauges) EXPECT_FALSE(gauge.enabled);
  rig.core().SearchDevices();
  // Only unit 2 answers, so gauge 1 must stay off although unit 1 was connected before the
  // refresh.
  rig.Answer(2);
  EXPECT_FALSE(rig.shell.gauges[0].enabled);
  EXPECT_TRUE(rig.shell.gauges[1].enabled);
}

TEST(PortBox, ChoosingAPortOnlyStoresTheName) {
  Rig rig;
  rig.ConnectUnits(2);
  // The choice is kept apart from the port list and the channels: channel 2 stays on COM2 and the
  // list still shows it. A new Start forgets the choice.
  rig.core().ChoosePort("COM1");
  EXPECT_EQ(rig.core().ChosenPortName(), "COM1");
  EXPECT_EQ(rig.port(2).CommName(), "COM2");
  EXPECT_EQ(rig.core().PortList().text, "COM2");
  rig.core().Start("/tmp");
  EXPECT_EQ(rig.core().ChosenPortName(), "");
}

// Why the port table or one of its ports was not used goes to the pane once a run, however
// often the ports are listed. A USB device the user may not open is told with what to do;
// other refused USB devices are left to the hardware detection.
TEST(StartUp, SaysOnceWhyThePortTableWasNotUsed) {
  Rig rig;
  rig.shell.portNotes.tableProblem = "Port table folder /run/x/velmir/ports is a symbolic link";
  // The two flags mark a USB device and a refused permission. sim2 is no USB device, so its reason
  // is quoted as it is; ttyUSB0 has both flags and gets the advice; ttyUSB1 is USB with another
  // error and gets no line.
  rig.shell.portNotes.skipped = {
      {"sim2", "/dev/pts/7: the device belongs to another user", false, false, "/dev/pts/7"},
      {"ttyUSB0", "/dev/ttyUSB0: Permission denied", true, true, "/dev/ttyUSB0"},
      {"ttyUSB1", "/dev/ttyUSB1: Input/output error", true, false, "/dev/ttyUSB1"}};
  rig.Start({});
  rig.core().SearchDevices();
  rig.core().RefreshDevices();

  const std::vector<std::string> expected = {
      InfoLine("Hello! Velmir200MT User!"),
      InfoLine("Port table folder /run/x/velmir/ports is a symbolic link"),
      InfoLine("Port sim2 left out: /dev/pts/7: the device belongs to another user"),
      InfoLine("no permission to open /dev/ttyUSB0: add the user to the dialout group"),
  };
  EXPECT_EQ(AllLines(rig.core().PaneLines()), expected);
  EXPECT_EQ(rig.shell.portBox.text, "No Device Availiable");
  // Start, one search and one refresh make four listings, the refresh counting for one, yet each
  // reason stands in the pane once.
  EXPECT_EQ(rig.shell.listings, 4);

  // A new reason is told when it turns up.
  rig.shell.portNotes.tableProblem =
      "Port table folder /run/x/velmir/ports is not owned by this user";
  // What has been said is remembered by reason, so a changed table problem is told while the
  // skipped ports are not repeated.
  rig.core().RefreshDevices();
  EXPECT_EQ(rig.LastLine(),
            InfoLine("Port table folder /run/x/velmir/ports is not owned by this user"));
}

}  // namespace
}  // namespace velmir::gang::testing
