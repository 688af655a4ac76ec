// The real main window, with its Qt ports, finds the units that velmir-sim plays: start-up
// search, a second search, "Fresh Device", a unit of another name, a lost unit, and the run
// log written on close.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gang/ui/main_window.h"
#include "link/qt/qt_serial_port.h"

namespace velmir::gang::ui {
namespace {

using namespace std::chrono_literals;

constexpr int kWaitMs = 10000;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class GangWindowE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtimeDir_.isValid());
    ASSERT_TRUE(workDir_.isValid());
    // The port table lives under XDG_RUNTIME_DIR: the simulator registers its units there and
    // the window lists them from there.
    const char* saved = ::getenv("XDG_RUNTIME_DIR");
    savedRuntimeDir_ = saved ? saved : "";
    hadRuntimeDir_ = saved != nullptr;
    ::setenv("XDG_RUNTIME_DIR", runtimeDir_.path().toLocal8Bit().constData(), 1);
    savedCurrentDir_ = QDir::currentPath();
    QDir::setCurrent(workDir_.path());
  }

  void TearDown() override {
    window_.reset();
    StopSim();
    QDir::setCurrent(savedCurrentDir_);
    if (hadRuntimeDir_) {
      ::setenv("XDG_RUNTIME_DIR", savedRuntimeDir_.c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }

  // Starts velmir-sim and waits for its "ready" line.
  void StartSim(const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir_.path());
    sim_.setProcessEnvironment(env);
    sim_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim_.start(QStringLiteral(VELMIR_SIM_PATH), args);
    ASSERT_TRUE(sim_.waitForStarted(5000)) << sim_.errorString().toStdString();
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!Contains(simOutput_, "ready\n")) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "no ready line: " << simOutput_;
      ASSERT_EQ(sim_.state(), QProcess::Running) << simOutput_;
      sim_.waitForReadyRead(100);
      simOutput_ += sim_.readAllStandardOutput().toStdString();
    }
  }

  void StopSim() {
    if (sim_.state() == QProcess::NotRunning) return;
    sim_.terminate();  // SIGTERM: the simulator takes its port entries away
    if (!sim_.waitForFinished(5000)) {
      sim_.kill();
      sim_.waitForFinished(5000);
    }
  }

  // The real window, shown in the working folder: start-up runs the first search.
  void OpenWindow() {
    window_ = std::make_unique<MainWindow>();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  GangCore& Core() { return window_->Core(); }
  const std::vector<std::string>& Lines() { return Core().PaneLines(); }

  std::vector<std::string> LinesWith(const std::string& part) {
    std::vector<std::string> out;
    for (const std::string& line : Lines()) {
      if (Contains(line, part)) out.push_back(line);
    }
    return out;
  }

  // Index of the first pane line that ends with end, or -1.
  int LineIndex(const std::string& end) {
    const auto& lines = Lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (EndsWith(lines[i], end)) return static_cast<int>(i);
    }
    return -1;
  }

  bool WaitForFound(std::size_t count) {
    return QTest::qWaitFor([&] { return LinesWith("Find Device : ").size() >= count; }, kWaitMs);
  }

  std::vector<std::string> BoxItems() {
    std::vector<std::string> items;
    for (int i = 0; i < window_->ComboBoxCOM->count(); ++i) {
      items.push_back(window_->ComboBoxCOM->itemText(i).toStdString());
    }
    return items;
  }

  QTemporaryDir runtimeDir_;
  QTemporaryDir workDir_;
  std::string savedRuntimeDir_;
  bool hadRuntimeDir_ = false;
  QString savedCurrentDir_;
  QProcess sim_;
  std::string simOutput_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(GangWindowE2E, StartUpFindsTwoUnits) {
  ASSERT_NO_FATAL_FAILURE(StartSim({"--units", "2", "--unit", "2:name=Velmir200-MT V15"}));
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  ASSERT_TRUE(WaitForFound(2)) << "pane: " << window_->InfoMemo->toPlainText().toStdString();

  EXPECT_EQ(BoxItems(), (std::vector<std::string>{"sim1", "sim2"}));
  EXPECT_EQ(window_->ComboBoxCOM->currentText(), QStringLiteral("sim2"));

  const int greeting = LineIndex(" Hello! Velmir200MT User!");
  const int check1 = LineIndex(" Checking Device 1 In sim1............");
  const int check2 = LineIndex(" Checking Device 2 In sim2............");
  const int found1 = LineIndex(" Device 1 : Find Device : Velmir200-MT V14!");
  const int found2 = LineIndex(" Device 2 : Find Device : Velmir200-MT V15!");
  EXPECT_EQ(greeting, 0);
  EXPECT_EQ(check1, 1);
  EXPECT_EQ(check2, 2);
  EXPECT_GT(found1, check2);
  EXPECT_GT(found2, check2);
  for (const std::string& line : Lines()) EXPECT_EQ(line.rfind("> ", 0), 0U) << line;

  // The panel names the unit handled last.
  const std::string last = LinesWith("Find Device : ").back();
  const std::string shown = window_->InfoPanel->text().toStdString();
  EXPECT_TRUE(EndsWith(last, "Find Device : " + shown + "!")) << last << " / " << shown;
  EXPECT_TRUE(Core().Channel(1).Connected);
  EXPECT_TRUE(Core().Channel(2).Connected);
  EXPECT_FALSE(Core().Channel(3).Connected);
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
  for (std::size_t i = 0; i < checks.size(); ++i) {
    EXPECT_TRUE(EndsWith(checks[i], " Checking Device " + std::to_string(i + 1) + " In " +
                                        items[i] + "............"))
        << checks[i];
  }
  for (int n = 1; n <= kChannelCount; ++n) EXPECT_TRUE(Core().Channel(n).Connected) << n;
  // The ninth and tenth ports are listed, never probed.
  QTest::qWait(300);
  EXPECT_EQ(LinesWith(" In " + items[8] + ".").size(), 0U);
  EXPECT_EQ(LinesWith(" In " + items[9] + ".").size(), 0U);
  EXPECT_EQ(LinesWith("Find Device : ").size(), 8U);
}

TEST_F(GangWindowE2E, UnitOfAnotherNameStaysUnconnected) {
  ASSERT_NO_FATAL_FAILURE(StartSim({"--units", "2", "--unit", "2:name=Other"}));
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  ASSERT_TRUE(WaitForFound(1));
  QTest::qWait(500);  // the other unit's answer has long arrived
  EXPECT_TRUE(Core().Channel(1).Connected);
  EXPECT_FALSE(Core().Channel(2).Connected);
  EXPECT_EQ(LinesWith(" Device 2 : ").size(), 0U);
  EXPECT_EQ(LinesWith(" Checking Device 2 In sim2").size(), 1U);
  EXPECT_EQ(window_->InfoPanel->text(), QStringLiteral("Velmir200-MT V14"));
}

TEST_F(GangWindowE2E, SecondSearchClosesAndProbesAgain) {
  ASSERT_NO_FATAL_FAILURE(StartSim({"--units", "2"}));
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  ASSERT_TRUE(WaitForFound(2));

  window_->BitBtnFindCOM->click();
  // Held ports are not listed: both are listed again only because the search closed them.
  EXPECT_EQ(BoxItems(), (std::vector<std::string>{"sim1", "sim2"}));
  EXPECT_FALSE(Core().Channel(1).Connected);
  EXPECT_FALSE(Core().Channel(2).Connected);
  EXPECT_EQ(LinesWith(" Checking Device 1 In sim1").size(), 2U);
  EXPECT_EQ(LinesWith(" Checking Device 2 In sim2").size(), 2U);
  EXPECT_EQ(window_->InfoPanel->text(), QStringLiteral("Searching Devices............"));

  ASSERT_TRUE(WaitForFound(4));
  EXPECT_TRUE(Core().Channel(1).Connected);
  EXPECT_TRUE(Core().Channel(2).Connected);
  EXPECT_EQ(window_->InfoPanel->text(), QStringLiteral("Velmir200-MT V14"));
}

TEST_F(GangWindowE2E, FreshDeviceClearsWithoutProbing) {
  ASSERT_NO_FATAL_FAILURE(StartSim({"--units", "2"}));
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  ASSERT_TRUE(WaitForFound(2));
  const std::size_t lines = Lines().size();
  const QString panel = window_->InfoPanel->text();

  window_->BitBtnFresh->click();
  for (int n = 1; n <= kChannelCount; ++n) EXPECT_FALSE(Core().Channel(n).Connected) << n;
  EXPECT_FALSE(Core().Channel(1).Port->IsOpen());
  EXPECT_FALSE(Core().Channel(2).Port->IsOpen());
  EXPECT_EQ(BoxItems(), (std::vector<std::string>{"sim1", "sim2"}));

  QTest::qWait(500);
  EXPECT_EQ(Lines().size(), lines);  // nothing probed, nothing found
  EXPECT_EQ(window_->InfoPanel->text(), panel);
  EXPECT_TRUE(window_->GaugeBars[0]->isEnabled());  // gauges are left as they were
}

TEST_F(GangWindowE2E, LostUnitDisconnectsOnlyItsChannel) {
  ASSERT_NO_FATAL_FAILURE(StartSim({"--units", "2", "--unit", "2:unplug-after=1"}));
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  // Unit 2 hangs up some 50 ms after its answer; a busy machine may lose that answer with
  // the line, so only unit 1's is awaited.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return LineIndex(" Device 1 : Find Device : Velmir200-MT V14!") >= 0; }, kWaitMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Core().Channel(2).Port->IsOpen(); }, kWaitMs));
  EXPECT_FALSE(Core().Channel(2).Connected);
  EXPECT_TRUE(Core().Channel(1).Connected);
  EXPECT_TRUE(Core().Channel(1).Port->IsOpen());
  EXPECT_EQ(window_->ComboBoxCOM->count(), 1);
  if (LineIndex(" Device 2 : Find Device : Velmir200-MT V14!") >= 0) {
    EXPECT_TRUE(window_->GaugeBars[1]->isEnabled());  // only channel 1 greys its gauge out
  }

  // Channel 1 still answers: a search finds it again, and only it.
  const std::size_t found = LinesWith("Find Device : ").size();
  window_->BitBtnFindCOM->click();
  EXPECT_EQ(BoxItems(), (std::vector<std::string>{"sim1"}));
  ASSERT_TRUE(WaitForFound(found + 1));
  EXPECT_TRUE(Core().Channel(1).Connected);
  EXPECT_FALSE(Core().Channel(2).Connected);
}

TEST_F(GangWindowE2E, ClosingWritesTheRunLog) {
  ASSERT_NO_FATAL_FAILURE(StartSim({"--units", "2"}));
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  ASSERT_TRUE(WaitForFound(2));
  Core().AddInfoLine("sixth line");
  Core().AddInfoLine("seventh line");
  ASSERT_GT(Lines().size(), 6U);
  const std::vector<std::string> expected = Lines();

  window_->close();
  EXPECT_FALSE(Core().Channel(1).Port->IsOpen());
  const QStringList logs =
      QDir(workDir_.path()).entryList({QStringLiteral("MTx_*.log")}, QDir::Files);
  ASSERT_EQ(logs.size(), 1) << logs.join(QLatin1Char(',')).toStdString();
  std::ifstream file(QDir(workDir_.path()).filePath(logs.front()).toStdString(), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), {});
  std::string want;
  for (const std::string& line : expected) want += line + "\r\n";
  EXPECT_EQ(text, want);
  EXPECT_FALSE(logs.front().contains(QLatin1Char(':')));
}

TEST_F(GangWindowE2E, ClosingWithFewLinesWritesNoLog) {
  ASSERT_NO_FATAL_FAILURE(StartSim({"--units", "1"}));
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  ASSERT_TRUE(WaitForFound(1));
  ASSERT_LE(Lines().size(), 6U);
  window_->SpdBtnExit->click();
  EXPECT_FALSE(window_->isVisible());
  EXPECT_TRUE(
      QDir(workDir_.path()).entryList({QStringLiteral("MTx_*.log")}, QDir::Files).isEmpty());
}

}  // namespace
}  // namespace velmir::gang::ui
