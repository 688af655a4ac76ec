// The real main window, with its Qt ports, finds the units that velmir-sim plays: start-up
// search, a second search, "Fresh Device", a unit of another name, a lost unit, and the run
// log written on close.
#include <map>
#include <sstream>

#include "link/wire_trace.h"
#include "tests/e2e/gang_e2e_fixture.h"

namespace velmir::gang::ui {
namespace {

// The simulator has to be up before the window opens, because the search under test runs at
// start-up. Only unit 2 is given a name here; unit 1 answers with the simulator's default, V14, so
// the two finds can be told apart.
TEST_F(GangWindowE2E, StartUpFindsTwoUnits) {
  ASSERT_NO_FATAL_FAILURE(StartSim({"--units", "2", "--unit", "2:name=Velmir200-MT V15"}));
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  ASSERT_TRUE(WaitForFound(2)) << "pane: " << window_->InfoMemo->toPlainText().toStdString();

  EXPECT_EQ(BoxItems(), (std::vector<std::string>{"sim1", "sim2"}));
  // After a search the box is left on the last port of the list, not the first.
  EXPECT_EQ(window_->ComboBoxCOM->currentText(), QStringLiteral("sim2"));

  const int greeting = LineIndex(" Hello! Velmir200MT User!");
  const int check1 = LineIndex(" Checking Device 1 In sim1............");
  const int check2 = LineIndex(" Checking Device 2 In sim2............");
  // The probe lines come in a fixed order, but the answers may arrive in either, so each find is
  // compared with the last probe line and not with the other find.
  const int found1 = LineIndex(" Device 1 : Find Device : Velmir200-MT V14!");
  const int found2 = LineIndex(" Device 2 : Find Device : Velmir200-MT V15!");
  EXPECT_EQ(greeting, 0);
  EXPECT_EQ(check1, 1);
  EXPECT_EQ(check2, 2);
  EXPECT_GT(found1, check2);
  EXPECT_GT(found2, check2);
  // rfind with position 0 can match only at the start of the line, so 0 means the prefix is there.
  for (const std::string& line : Lines()) EXPECT_EQ(line.rfind("> ", 0), 0U) << line;

  // The panel names the unit handled last.
  const std::string last = LinesWith("Find Device : ").back();
  // Either unit may answer last, so the expected name comes from the pane. If unit 2 was last, its
  // line ends in "Find Device : Velmir200-MT V15!" and the panel must read "Velmir200-MT V15".
  const std::string shown = window_->InfoPanel->text().toStdString();
  EXPECT_TRUE(EndsWith(last, "Find Device : " + shown + "!")) << last << " / " << shown;
  EXPECT_TRUE(Core().Channel(1).Connected);
  EXPECT_TRUE(Core().Channel(2).Connected);
  EXPECT_FALSE(Core().Channel(3).Connected);
  // Gauges count from 0 and channels from 1: GaugeBars[2] belongs to channel 3, which has no unit.
  EXPECT_TRUE(window_->GaugeBars[0]->isEnabled());
  EXPECT_TRUE(window_->GaugeBars[1]->isEnabled());
  EXPECT_FALSE(window_->GaugeBars[2]->isEnabled());
}

TEST_F(GangWindowE2E, TenUnitsProbeOnlyEight) {
  ASSERT_NO_FATAL_FAILURE(StartSim({"--units", "10"}));
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  ASSERT_TRUE(WaitForFound(8)) << "pane: " << window_->InfoMemo->toPlainText().toStdString();

  const std::vector<std::string> items = BoxItems();
  ASSERT_EQ(items.size(), 10U);
  const std::vector<std::string> checks = LinesWith(" Checking Device ");
  ASSERT_EQ(checks.size(), 8U);
  // Channel i + 1 takes entry i of the box. The port names are read from the box, so the check
  // does not depend on how ten ports are sorted.
  for (std::size_t i = 0; i < checks.size(); ++i) {
    EXPECT_TRUE(EndsWith(checks[i], " Checking Device " + std::to_string(i + 1) + " In " +
                                        items[i] + "............"))
        << checks[i];
  }
  for (int n = 1; n <= kChannelCount; ++n) EXPECT_TRUE(Core().Channel(n).Connected) << n;
  // The ninth and tenth ports are listed, never probed.
  QTest::qWait(300);
  // The closing dot ends the port name: " In sim1." does not match a line for sim10, where a 0
  // follows the 1.
  EXPECT_EQ(LinesWith(" In " + items[8] + ".").size(), 0U);
  EXPECT_EQ(LinesWith(" In " + items[9] + ".").size(), 0U);
  EXPECT_EQ(LinesWith("Find Device : ").size(), 8U);
}

TEST_F(GangWindowE2E, UnitOfAnotherNameStaysUnconnected) {
  ASSERT_NO_FATAL_FAILURE(StartSim({"--units", "2", "--unit", "2:name=Other"}));
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  ASSERT_TRUE(WaitForFound(1));
  // That nothing was accepted can only be seen by giving the answer time to arrive, so this is a
  // fixed wait and not a condition.
  QTest::qWait(500);  // the other unit's answer has long arrived
  EXPECT_TRUE(Core().Channel(1).Connected);
  EXPECT_FALSE(Core().Channel(2).Connected);
  // The probe line reads " Device 2 In", without the colon, so it is not counted here; a find or a
  // loss on channel 2 would be.
  EXPECT_EQ(LinesWith(" Device 2 : ").size(), 0U);
  EXPECT_EQ(LinesWith(" Checking Device 2 In sim2").size(), 1U);
  EXPECT_EQ(window_->InfoPanel->text(), QStringLiteral("Velmir200-MT V14"));
}

TEST_F(GangWindowE2E, SecondSearchClosesAndProbesAgain) {
  ASSERT_NO_FATAL_FAILURE(StartSim({"--units", "2"}));
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  ASSERT_TRUE(WaitForFound(2));

  Press(window_->BitBtnFindCOM);
  // Held ports are not listed: both are listed again only because the search closed them.
  EXPECT_EQ(BoxItems(), (std::vector<std::string>{"sim1", "sim2"}));
  // This holds only until the new answers are handled, so it must stay ahead of the WaitForFound
  // below.
  EXPECT_FALSE(Core().Channel(1).Connected);
  EXPECT_FALSE(Core().Channel(2).Connected);
  // A search does not clear the pane, so counts add up: one probe line from start-up and one from
  // the button.
  EXPECT_EQ(LinesWith(" Checking Device 1 In sim1").size(), 2U);
  EXPECT_EQ(LinesWith(" Checking Device 2 In sim2").size(), 2U);
  EXPECT_EQ(window_->InfoPanel->text(), QStringLiteral("Searching Devices............"));

  // Cumulative as well: two finds from start-up plus two from this search.
  ASSERT_TRUE(WaitForFound(4));
  EXPECT_TRUE(Core().Channel(1).Connected);
  EXPECT_TRUE(Core().Channel(2).Connected);
  EXPECT_EQ(window_->InfoPanel->text(), QStringLiteral("Velmir200-MT V14"));
}

TEST_F(GangWindowE2E, FreshDeviceClearsWithoutProbing) {
  ASSERT_NO_FATAL_FAILURE(StartSim({"--units", "2"}));
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  ASSERT_TRUE(WaitForFound(2));
  // Taken before the button is pressed, so that the comparison after the wait shows any line or
  // panel text it caused.
  const std::size_t lines = Lines().size();
  const QString panel = window_->InfoPanel->text();

  Press(window_->BitBtnFresh);
  for (int n = 1; n <= kChannelCount; ++n) EXPECT_FALSE(Core().Channel(n).Connected) << n;
  EXPECT_FALSE(Core().Channel(1).Port->IsOpen());
  EXPECT_FALSE(Core().Channel(2).Port->IsOpen());
  EXPECT_EQ(BoxItems(), (std::vector<std::string>{"sim1", "sim2"}));

  QTest::qWait(500);
  EXPECT_EQ(Lines().size(), lines);  // nothing probed, nothing found
  EXPECT_EQ(window_->InfoPanel->text(), panel);
  // No gauge looks connected until a unit answers again.
  for (const Gauge* gauge : window_->GaugeBars) EXPECT_FALSE(gauge->isEnabled());
}

TEST_F(GangWindowE2E, LostUnitDisconnectsOnlyItsChannel) {
  // Both options for unit 2 apply together. Its different name matters at the end: the panel can
  // return to V14 only if the lost unit's name is dropped.
  ASSERT_NO_FATAL_FAILURE(StartSim(
      {"--units", "2", "--unit", "2:unplug-after=1", "--unit", "2:name=Velmir200-MT V15"}));
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  // Unit 2 hangs up some 300 ms after its answer, long enough for the window to take it.
  ASSERT_TRUE(WaitForFound(2));
  EXPECT_GE(LineIndex(" Device 2 : Find Device : Velmir200-MT V15!"), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Core().Channel(2).Port->IsOpen(); }, kWaitMs));
  EXPECT_FALSE(Core().Channel(2).Connected);
  EXPECT_TRUE(Core().Channel(1).Connected);
  EXPECT_TRUE(Core().Channel(1).Port->IsOpen());
  // The lost port also leaves the list, so one entry remains.
  EXPECT_EQ(window_->ComboBoxCOM->count(), 1);
  // The loss is said once, its gauge greyed, and the panel names only the unit left.
  EXPECT_EQ(LinesWith(" Device 2 : Lost Device On Port sim2!").size(), 1U);
  EXPECT_FALSE(window_->GaugeBars[1]->isEnabled());
  EXPECT_TRUE(window_->GaugeBars[0]->isEnabled());
  EXPECT_EQ(window_->InfoPanel->text(), QStringLiteral("Velmir200-MT V14"));

  // Channel 1 still answers: a search finds it again, and only it.
  const std::size_t found = LinesWith("Find Device : ").size();
  Press(window_->BitBtnFindCOM);
  EXPECT_EQ(BoxItems(), (std::vector<std::string>{"sim1"}));
  ASSERT_TRUE(WaitForFound(found + 1));
  EXPECT_TRUE(Core().Channel(1).Connected);
  EXPECT_FALSE(Core().Channel(2).Connected);
}

TEST_F(GangWindowE2E, ClosingWritesTheRunLog) {
  ASSERT_NO_FATAL_FAILURE(StartSim({"--units", "2"}));
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  ASSERT_TRUE(WaitForFound(2));
  // The greeting, two probes and two finds make five lines. These two bring the pane to seven, the
  // fewest for which an automatically named log is written.
  GangCoreTestAccess::AddInfoLine(Core(), "sixth line");
  GangCoreTestAccess::AddInfoLine(Core(), "seventh line");
  ASSERT_GT(Lines().size(), 6U);
  // Copied before closing, as the log must hold the pane as it stood then.
  const std::vector<std::string> expected = Lines();

  window_->close();
  // close() leaves the window object alive, so its core can still be asked about the ports.
  EXPECT_FALSE(Core().Channel(1).Port->IsOpen());
  const QStringList logs =
      QDir(workDir_.path()).entryList({QStringLiteral("MTx_*.log")}, QDir::Files);
  ASSERT_EQ(logs.size(), 1) << logs.join(QLatin1Char(',')).toStdString();
  // Binary mode keeps the CR LF line ends as written, for the exact comparison below.
  std::ifstream file(QDir(workDir_.path()).filePath(logs.front()).toStdString(), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), {});
  std::string want;
  for (const std::string& line : expected) want += line + "\r\n";
  EXPECT_EQ(text, want);
  // Windows does not allow a colon in a file name.
  EXPECT_FALSE(logs.front().contains(QLatin1Char(':')));
}

TEST_F(GangWindowE2E, ClosingWithFewLinesWritesNoLog) {
  ASSERT_NO_FATAL_FAILURE(StartSim({"--units", "1"}));
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  ASSERT_TRUE(WaitForFound(1));
  // One unit gives only a greeting, a probe and a find, which stays within the six lines that
  // leave no log.
  ASSERT_LE(Lines().size(), 6U);
  Press(window_->SpdBtnExit);
  EXPECT_FALSE(window_->isVisible());
  EXPECT_TRUE(
      QDir(workDir_.path()).entryList({QStringLiteral("MTx_*.log")}, QDir::Files).isEmpty());
}

}  // namespace
}  // namespace velmir::gang::ui

namespace velmir::gang::ui {
namespace {

// With VELMIR_TRACE set, the window's ports record the search: each channel's identify
// request, the chunks of the answer and the answer decoded.
TEST_F(GangWindowE2E, TheWireTraceRecordsTheSearch) {
  const std::string file = workDir_.filePath(QStringLiteral("wire.txt")).toStdString();
  ::setenv(link::kTraceVariable, file.c_str(), 1);
  ASSERT_NO_FATAL_FAILURE(StartSim({"--units", "2"}));
  // The variable is needed only while the window opens; it is removed before the answers are
  // awaited, and the trace still has to record them.
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  ::unsetenv(link::kTraceVariable);
  ASSERT_TRUE(WaitForFound(2));
  window_.reset();  // closes the ports and the trace

  std::ifstream in(file);
  std::map<std::string, std::vector<std::string>> events;  // "channel port" -> events
  std::map<std::string, std::string> tx;
  std::map<std::string, std::string> frame;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string ms, delta, channel, port, event;
    // The first five words are split at white space; getline then takes the remainder with its
    // leading space, which is why the expected bytes below begin with one.
    words >> ms >> delta >> channel >> port >> event;
    const std::string key = channel + " " + port;
    events[key].push_back(event);
    std::string rest;
    std::getline(words, rest);
    // Only the first request and the first decoded answer of each channel are kept; later ones
    // still count as events.
    if (event == "tx" && !tx.count(key)) tx[key] = rest;
    if (event == "frame" && !frame.count(key)) frame[key] = rest;
  }
  for (const std::string key : {"1 sim1", "2 sim2"}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(events.count(key));
    const auto& e = events[key];
    EXPECT_EQ(e.front(), "open");
    EXPECT_EQ(e.back(), "close");
    // An answer may arrive in one piece or several, so only the presence of a chunk is checked,
    // not the number.
    EXPECT_NE(std::find(e.begin(), e.end(), "rx"), e.end());
    EXPECT_EQ(tx[key], " 10 C0 A3 A5 35 C0 FF FF FF FF FF");
    EXPECT_EQ(frame[key].rfind(" ", 0), 0u);
    // The request must match in full, but of the answer only these three bytes are required.
    EXPECT_NE(frame[key].find(" A3 A5 35 "), std::string::npos) << frame[key];
  }
}

}  // namespace
}  // namespace velmir::gang::ui
