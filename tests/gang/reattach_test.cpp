// Units that come and go while the program runs: new ports are probed, a unit that comes back
// returns to its channel, off-line production goes on, a station layout orders the search.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gang/channel/station_layout.h"
#include "gang/units/units.h"
#include "gang_rig.h"
#include "tests/support/pane_text.h"

namespace velmir::gang::testing {
namespace {

link::UsbIdentity Bridge(const std::string& serial, const std::string& path) {
  return {"1a86", "7523", serial, path, "ch341"};
}

class Reattach : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.shell.identities = {{"ttyUSB0", Bridge("", "pci-0:2:1.0")},
                            {"ttyUSB1", Bridge("A5", "pci-0:3:1.0")},
                            {"ttyUSB2", Bridge("", "pci-0:4:1.0")}};
    rig.Start({"ttyUSB0", "ttyUSB1"});
    rig.Answer(1);
    rig.Answer(2);
  }
  Rig rig;
};

TEST_F(Reattach, AUnitThatComesBackUnderAnotherNameReturnsToItsChannel) {
  rig.port(2).DeliverHangup();
  EXPECT_FALSE(rig.channel(2).Connected);
  // The serial-number bridge comes back as ttyUSB3 and lists before the others.
  rig.shell.identities["ttyUSB3"] = Bridge("A5", "pci-0:9:1.0");
  rig.shell.ports = {"ttyUSB3"};
  rig.core().PortsChanged();
  EXPECT_EQ(rig.LastLine(), InfoLine("Checking Device 2 In ttyUSB3............"));
  EXPECT_EQ(rig.port(2).CommName(), "ttyUSB3");
  rig.Answer(2);
  EXPECT_TRUE(rig.channel(2).Connected);
  EXPECT_EQ(rig.shell.portBox.items, (std::vector<std::string>{"ttyUSB0", "ttyUSB3"}));
}

TEST_F(Reattach, WithoutASerialNumberThePhysicalPortTellsAndANewUnitTakesAFreeChannel) {
  rig.port(1).DeliverHangup();
  // Channel 1's bridge comes back in its socket, and a new one is plugged in.
  rig.shell.ports = {"ttyUSB0", "ttyUSB2"};
  rig.core().PortsChanged();
  EXPECT_EQ(rig.port(1).CommName(), "ttyUSB0");
  EXPECT_EQ(rig.port(3).CommName(), "ttyUSB2");
  EXPECT_TRUE(rig.port(1).IsOpen());
  EXPECT_TRUE(rig.port(3).IsOpen());
  EXPECT_EQ(rig.port(2).openCount, 1);  // the connected unit is left alone
  // Nothing changed: nothing probed again.
  rig.core().PortsChanged();
  EXPECT_EQ(rig.port(3).openCount, 1);
}

TEST_F(Reattach, AUnitLostWhileProducingGoesBackToProductionWithItsCounts) {
  rig.core().StartMonitoring();
  const Bytes startControl = rig.port(1).writes.back();
  GangCoreTestAccess::State(rig.core()).Channel(1).OkCount = 7;
  GangCoreTestAccess::State(rig.core()).Channel(1).NgCount = 2;
  rig.port(1).DeliverHangup();
  rig.shell.ports = {"ttyUSB0"};
  rig.core().PortsChanged();
  rig.Answer(1);
  EXPECT_EQ(rig.LastLine(), DeviceLine(1, "Back to Off-Line Monitoring Mode!"));
  EXPECT_EQ(rig.port(1).writes.back(), startControl);
  EXPECT_EQ(rig.channel(1).OkCount, 7);
  EXPECT_EQ(rig.channel(1).NgCount, 2);
  // Channel 2 was not lost: not sent off again.
  EXPECT_EQ(rig.port(2).writes.size(), 2U);
}

TEST_F(Reattach, AUnitLostWhileIdleOrAfterANewSearchIsOnlyProbed) {
  rig.core().StartMonitoring();
  rig.port(1).DeliverHangup();
  rig.core().SearchDevices();  // the operator starts over
  rig.shell.ports = {"ttyUSB0", "ttyUSB1"};
  rig.core().PortsChanged();
  rig.Answer(1);
  EXPECT_EQ(rig.LastLine(), DeviceLine(1, "Find Device : " + std::string(kUnitName) + "!"));
}

TEST_F(Reattach, AUnitBackDuringItsOperationWaitsForTheOperationToEnd) {
  rig.BeginOperation(1);
  rig.port(1).DeliverHangup();
  rig.shell.ports = {"ttyUSB0"};
  rig.core().PortsChanged();
  EXPECT_FALSE(rig.port(1).IsOpen());
  // The operation ends by its time-out, then the unit is probed.
  for (int i = 0; i < 100000 && rig.channel(1).Busy; ++i) rig.Tick(1);
  ASSERT_FALSE(rig.channel(1).Busy);
  rig.Tick(1);
  EXPECT_TRUE(rig.port(1).IsOpen());
  rig.Answer(1);
  EXPECT_TRUE(rig.channel(1).Connected);
}

// The unit is back under a new name before its old port's hang-up was read (the program was
// busy): its channel still holds the old port, so the new one waits for the hang-up instead of
// being left unattached or taking another channel.
TEST_F(Reattach, AUnitBackBeforeItsHangUpWasReadWaitsForIt) {
  rig.shell.identities["ttyUSB3"] = Bridge("A5", "pci-0:3:1.0");
  rig.shell.ports = {"ttyUSB3"};
  rig.core().PortsChanged();
  rig.Tick(1);
  EXPECT_EQ(rig.port(2).CommName(), "ttyUSB1");
  EXPECT_FALSE(rig.port(3).IsOpen());
  rig.port(2).DeliverHangup();
  rig.Tick(1);
  EXPECT_EQ(rig.port(2).CommName(), "ttyUSB3");
  ASSERT_TRUE(rig.port(2).IsOpen());
  rig.Answer(2);
  EXPECT_TRUE(rig.channel(2).Connected);
  EXPECT_FALSE(rig.port(3).IsOpen());
}

// A channel whose unit was lost is kept for it: a new unit plugged meanwhile takes the next
// free channel, and the lost one still comes back to its own.
TEST_F(Reattach, ANewUnitLeavesTheChannelOfALostOneFree) {
  rig.port(2).DeliverHangup();
  rig.shell.ports = {"ttyUSB2"};
  rig.core().PortsChanged();
  EXPECT_EQ(rig.port(3).CommName(), "ttyUSB2");
  EXPECT_TRUE(rig.port(3).IsOpen());
  EXPECT_FALSE(rig.port(2).IsOpen());
  rig.Answer(3);
  rig.shell.ports = {"ttyUSB1", "ttyUSB2"};
  rig.core().PortsChanged();
  EXPECT_EQ(rig.port(2).CommName(), "ttyUSB1");
  EXPECT_TRUE(rig.port(2).IsOpen());
}

// Only the unit that was lost while producing goes back to production: another unit that
// comes onto its channel (the station layout, loaded meanwhile, gives it that channel) is
// only probed.
TEST_F(Reattach, AnotherUnitOnALostUnitsChannelIsOnlyProbed) {
  rig.core().StartMonitoring();
  rig.port(1).DeliverHangup();
  StationLayout layout;
  layout.keys[0] = "serial:C9";
  rig.core().UseStationLayout(layout);
  rig.shell.identities["ttyUSB4"] = Bridge("C9", "pci-0:7:1.0");
  rig.shell.ports = {"ttyUSB4"};
  rig.core().PortsChanged();
  ASSERT_EQ(rig.port(1).CommName(), "ttyUSB4");
  const std::size_t written = rig.port(1).writes.size();
  rig.Answer(1);
  EXPECT_EQ(rig.LastLine(), DeviceLine(1, "Find Device : " + std::string(kUnitName) + "!"));
  EXPECT_EQ(rig.port(1).writes.size(), written) << "the new unit was sent to production";
}

// A unit lost while an operation ran on it (here one started while it produced) has not
// taken that operation to its end: when it comes back it is probed, not sent back to
// production as if nothing had happened.
TEST_F(Reattach, AUnitLostDuringAnOperationIsOnlyProbedWhenBack) {
  rig.core().StartMonitoring();
  rig.BeginOperation(1);
  ASSERT_TRUE(rig.channel(1).Busy);
  rig.port(1).DeliverHangup();
  for (int i = 0; i < 100000 && rig.channel(1).Busy; ++i) rig.Tick(1);
  ASSERT_FALSE(rig.channel(1).Busy);
  rig.shell.ports = {"ttyUSB0"};
  rig.core().PortsChanged();
  rig.Tick(1);
  ASSERT_TRUE(rig.port(1).IsOpen());
  rig.Answer(1);
  EXPECT_EQ(rig.LastLine(), DeviceLine(1, "Find Device : " + std::string(kUnitName) + "!"));
}

struct LayoutCase {
  const char* label;
  std::vector<std::string> keys;                      // channel 1.. of the layout
  std::vector<std::string> listed;                    // port names, in list order
  std::vector<std::pair<int, std::string>> expected;  // channel, port
};

class Assign : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Assign, PortsGoToTheirChannels) {
  StationLayout layout;
  for (std::size_t i = 0; i < GetParam().keys.size(); ++i) layout.keys[i] = GetParam().keys[i];
  std::vector<link::ListedPort> ports;
  for (const std::string& name : GetParam().listed) ports.push_back({name, {}, std::nullopt});
  std::vector<std::pair<int, std::string>> got;
  for (const auto& [channel, port] : AssignChannels(layout, ports))
    got.emplace_back(channel, port.name);
  EXPECT_EQ(got, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, Assign,
    ::testing::Values(
        LayoutCase{"none", {}, {"a", "b"}, {{1, "a"}, {2, "b"}}},
        LayoutCase{"reversed", {"port:b", "port:a"}, {"a", "b"}, {{1, "b"}, {2, "a"}}},
        // Channel 1 is kept for its unit; unknown ports fill channels 3 on.
        LayoutCase{
            "missing unit", {"port:x", "port:b"}, {"a", "b", "c"}, {{2, "b"}, {3, "a"}, {4, "c"}}},
        LayoutCase{"channel 8", {"", "", "", "", "", "", "", "port:a"}, {"a"}, {{8, "a"}}}),
    [](const auto& info) {
      std::string name = info.param.label;
      for (char& c : name) c = (c == ' ') ? '_' : c;
      return name;
    });

TEST(StationLayoutFile, KeysFollowSerialThenPathThenName) {
  EXPECT_EQ(UnitKey({"ttyUSB1", {}, Bridge("A5", "p")}), "serial:A5");
  EXPECT_EQ(UnitKey({"ttyUSB0", {}, Bridge("", "pci-0:2:1.0")}), "path:pci-0:2:1.0");
  EXPECT_EQ(UnitKey({"sim1", {}, std::nullopt}), "port:sim1");
}

TEST(StationLayoutFile, TextRoundTripsAndBadLinesAreRefused) {
  StationLayout layout;
  layout.keys[0] = "serial:A5";
  layout.keys[4] = "path:pci-0:2:1.0";
  std::string error;
  const std::optional<StationLayout> back = ParseStationLayout(StationLayoutText(layout), &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->keys, layout.keys);

  const std::vector<std::pair<std::string, std::string>> bad = {
      {"9 serial:A5\n", "line 1: channel must be 1 to 8"},
      {"# c\n1\n", "line 2: expected \"<channel> <unit>\""},
      {"1 serial:A5\n1 serial:B6\n", "line 2: channel 1 is given twice"},
      {"1 serial:A5\n2 serial:A5\n", "line 2: unit serial:A5 is given twice"},
      {"x serial:A5\n", "line 1: channel must be 1 to 8"},
      {"1 serial:\x1b[2J\n", "line 1: the unit must be printable text without blanks"},
  };
  for (const auto& [text, why] : bad) {
    error.clear();
    EXPECT_FALSE(ParseStationLayout(text, &error)) << text;
    EXPECT_EQ(error, why);
  }
}

}  // namespace
}  // namespace velmir::gang::testing
