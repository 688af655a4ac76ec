// USB units plugged in and pulled out while the window and velmir-cli run: mocked USB serial
// devices (umockdev) whose lines lead to velmir-sim's units, so the programs learn of them only
// through the device manager's events and listing, as on a station. The simulator registers
// its lines in a port table of its own, which the programs under test never see.
//
// Runs under umockdev's wrapper (tests/support/umockdev_wrap.sh); velmir-cli, started from
// here, inherits the mocked device tree.
#include <gtest/gtest.h>
#include <signal.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "gang_jobs_fixture.h"
#include "tests/support/usb_bench.h"

namespace velmir::gang::ui {
namespace {

constexpr int kLongWaitMs = 120000;

// A unit with a USB serial number, on USB port 2.
test::MockUsbUnit SerialUnit() {
  test::MockUsbUnit unit;
  unit.tty = "ttyACM0";
  unit.usbPort = "1-2";
  unit.serial = "MT0001";
  return unit;
}

// A bridge without a serial number (known only by its USB port), on USB port 3.
test::MockUsbUnit BareUnit(const std::string& tty, const std::string& usbPort) {
  test::MockUsbUnit unit;
  unit.tty = tty;
  unit.usbPort = usbPort;
  unit.vendorId = "1a86";
  unit.productId = "7523";
  unit.driver = "ch341";
  return unit;
}

class UsbHotplugE2E : public GangJobsE2E {
 protected:
  void SetUp() override {
    ASSERT_TRUE(simRuntime_.isValid());
    GangJobsE2E::SetUp();
    if (HasFatalFailure()) return;
    bench_ = std::make_unique<test::UsbBench>();
    ASSERT_EQ(bench_->Error(), "");
  }

  void TearDown() override {
    if (cli_.state() != QProcess::NotRunning) {
      cli_.kill();
      cli_.waitForFinished(kWaitMs);
    }
    window_.reset();
    bench_.reset();
    GangJobsE2E::TearDown();
  }

  // velmir-sim with its own port table (and none of the mocked tree), and a dump folder.
  void StartUsbSim(const QStringList& extra, int units) {
    units_ = units;
    dump_ = std::filesystem::path(simRuntime_.path().toStdString()) / "dump";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LD_PRELOAD"));
    env.remove(QStringLiteral("UMOCKDEV_DIR"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), simRuntime_.path());
    sim_.setProcessEnvironment(env);
    sim_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args{"--units", QString::number(units), "--dump",
                     QString::fromStdString(dump_.string())};
    args << extra;
    sim_.start(QStringLiteral(VELMIR_SIM_PATH), args);
    ASSERT_TRUE(sim_.waitForStarted(kWaitMs)) << sim_.errorString().toStdString();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!Contains(simOutput_, "ready\n")) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "no ready line: " << simOutput_;
      ASSERT_EQ(sim_.state(), QProcess::Running) << simOutput_;
      sim_.waitForReadyRead(100);
      simOutput_ += sim_.readAllStandardOutput().toStdString();
    }
  }

  // The simulator's port table entry of unit k.
  std::filesystem::path Line(int k) const {
    return std::filesystem::path(simRuntime_.path().toStdString()) / "velmir" / "ports" /
           ("sim" + std::to_string(k));
  }

  void Plug(test::MockUsbUnit unit, int simUnit) {
    unit.line = Line(simUnit);
    ASSERT_EQ(bench_->Plug(unit), "") << unit.tty;
  }

  bool OnChannel(int n, const std::string& port) {
    return Core().Channel(n).Connected && Core().Channel(n).Port->CommName() == port;
  }
  bool WaitOnChannel(int n, const std::string& port, int ms = kWaitMs) {
    return QTest::qWaitFor([&] { return OnChannel(n, port); }, ms);
  }
  bool Listed(const std::string& port) {
    const std::vector<std::string> items = BoxItems();
    return std::find(items.begin(), items.end(), port) != items.end();
  }

  // velmir-cli in the working folder, with the mocked tree and the window's (empty) port table.
  void StartCli(const QStringList& args) {
    cli_.setWorkingDirectory(workDir_.path());
    cli_.setProcessChannelMode(QProcess::SeparateChannels);
    cli_.start(QStringLiteral(VELMIR_CLI_PATH), args);
    ASSERT_TRUE(cli_.waitForStarted(kWaitMs)) << cli_.errorString().toStdString();
  }

  // Reads velmir-cli's JSON events until one passes want; false when the time is up or it ended.
  bool WaitForEvent(const std::function<bool(const QJsonObject&)>& want, int ms = kWaitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      while (cli_.canReadLine()) {
        const QByteArray line = cli_.readLine();
        cliOut_ += line;
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        events_.push_back(event);
        if (want(event)) return true;
      }
      if (std::chrono::steady_clock::now() > end) return false;
      if (cli_.state() == QProcess::NotRunning && !cli_.canReadLine()) return false;
      cli_.waitForReadyRead(100);
    }
  }

  static std::function<bool(const QJsonObject&)> Event(const char* kind, int channel,
                                                       const std::string& port) {
    return [=](const QJsonObject& event) {
      return event.value(QStringLiteral("event")).toString() == QLatin1String(kind) &&
             event.value(QStringLiteral("channel")).toInt() == channel &&
             event.value(QStringLiteral("port")).toString().toStdString() == port;
    };
  }

  QTemporaryDir simRuntime_;
  std::unique_ptr<test::UsbBench> bench_;
  QProcess cli_;
  QByteArray cliOut_;
  std::vector<QJsonObject> events_;
};

// Units plugged in after the window opened are listed and searched and join channels of their
// own; a unit pulled out is lost; plugged back, under another terminal name, it returns to its
// channel: by its serial number, or, without one, by its USB port, so another bare bridge
// that takes the old terminal name in the meantime does not take its channel.
TEST_F(UsbHotplugE2E, WindowFollowsUnitsPluggedInAndOut) {
  ASSERT_NO_FATAL_FAILURE(StartUsbSim({}, 3));
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  EXPECT_FALSE(Core().Channel(1).Connected);

  ASSERT_NO_FATAL_FAILURE(Plug(SerialUnit(), 1));
  ASSERT_TRUE(WaitOnChannel(1, "ttyACM0")) << LastLine(Core().PaneLines());
  EXPECT_TRUE(Listed("ttyACM0"));
  ASSERT_NO_FATAL_FAILURE(Plug(BareUnit("ttyUSB0", "1-3"), 2));
  ASSERT_TRUE(WaitOnChannel(2, "ttyUSB0")) << LastLine(Core().PaneLines());
  EXPECT_EQ(LinesWith("Find Device : ").size(), 2U);

  bench_->Unplug("ttyACM0");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !LinesWith("Device 1 : Lost Device On Port ttyACM0!").empty(); }, kWaitMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Listed("ttyACM0"); }, kWaitMs));
  EXPECT_FALSE(Core().Channel(1).Connected);
  test::MockUsbUnit back = SerialUnit();
  back.tty = "ttyACM1";
  ASSERT_NO_FATAL_FAILURE(Plug(back, 1));
  ASSERT_TRUE(WaitOnChannel(1, "ttyACM1")) << LastLine(Core().PaneLines());
  EXPECT_TRUE(Listed("ttyACM1"));

  bench_->Unplug("ttyUSB0");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !LinesWith("Device 2 : Lost Device On Port ttyUSB0!").empty(); }, kWaitMs));
  ASSERT_NO_FATAL_FAILURE(Plug(BareUnit("ttyUSB0", "1-4"), 3));
  ASSERT_TRUE(WaitOnChannel(3, "ttyUSB0")) << LastLine(Core().PaneLines());
  ASSERT_NO_FATAL_FAILURE(Plug(BareUnit("ttyUSB1", "1-3"), 2));
  ASSERT_TRUE(WaitOnChannel(2, "ttyUSB1")) << LastLine(Core().PaneLines());
  EXPECT_TRUE(OnChannel(1, "ttyACM1"));
  EXPECT_EQ(LinesWith("Lost Device").size(), 2U);
}

// A unit pulled out and plugged back in before the window has read its line's hang-up (the
// window was busy): the device manager tells of the new terminal while the channel still
// holds the old one open. The unit returns to its channel once the hang-up is read.
TEST_F(UsbHotplugE2E, WindowTakesBackAUnitThatReturnedBeforeItsLossWasRead) {
  ASSERT_NO_FATAL_FAILURE(StartUsbSim({}, 1));
  ASSERT_NO_FATAL_FAILURE(Plug(SerialUnit(), 1));
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  ASSERT_TRUE(WaitOnChannel(1, "ttyACM0")) << LastLine(Core().PaneLines());

  // No event is handled between the two: both wait for the window together.
  bench_->Unplug("ttyACM0");
  test::MockUsbUnit back = SerialUnit();
  back.tty = "ttyACM1";
  ASSERT_NO_FATAL_FAILURE(Plug(back, 1));
  ASSERT_TRUE(WaitOnChannel(1, "ttyACM1")) << LastLine(Core().PaneLines());
  EXPECT_EQ(LinesWith("Device 1 : Lost Device On Port ttyACM0!").size(), 1U);
  EXPECT_FALSE(Core().Channel(2).Connected);
}

// A unit whose cable is pulled and put back while it produces (the simulator's replug, which
// the mocked device follows: gone, then back under a new terminal name) returns to its
// channel, goes back to production, and its counts go on to the quantity limit.
TEST_F(UsbHotplugE2E, WindowUnitRepluggedDuringProductionGoesOnWithItsCounts) {
  constexpr int kLimit = 10;
  ASSERT_NO_FATAL_FAILURE(
      StartUsbSim({"--cycle-ms", "20", "--unit", "1:replug-after-cycles=4:300"}, 1));
  test::MockUsbUnit unit = SerialUnit();
  unit.returnsAs = "ttyACM1";
  ASSERT_NO_FATAL_FAILURE(Plug(unit, 1));
  ASSERT_NO_FATAL_FAILURE(OpenWindowOnUnits());
  ASSERT_TRUE(OnChannel(1, "ttyACM0"));
  ASSERT_NO_FATAL_FAILURE(ChooseChipAndLoad());
  window_->GroupBox2->ChkBoxNumb->setChecked(true);
  window_->GroupBox2->SpinEditNumb->setValue(kLimit);
  Press(window_->SpdBtnDownLoad);

  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        CloseBoxes();
        return Core().Channel(1).OkCount + Core().Channel(1).NgCount >= kLimit;
      },
      kLongWaitMs))
      << LastLine(Core().PaneLines());
  EXPECT_EQ(bench_->Plugs("ttyACM0"), 2);
  EXPECT_EQ(LinesWith("Device 1 : Lost Device On Port ttyACM0!").size(), 1U);
  EXPECT_EQ(LinesWith("Device 1 : Back to Off-Line Monitoring Mode!").size(), 1U);
  EXPECT_TRUE(OnChannel(1, "ttyACM1"));
  ASSERT_NO_FATAL_FAILURE(Dump(1));
  EXPECT_EQ(Core().Channel(1).OkCount, Count(1, "job_chips_ok"));
}

// velmir-cli following production: a unit plugged in during the run is found on a channel of
// its own, a unit pulled out is lost, and one plugged back under another terminal name (no
// serial number: the same USB port) is found on its channel again.
TEST_F(UsbHotplugE2E, CliFollowsUnitsPluggedInAndOut) {
  ASSERT_NO_FATAL_FAILURE(StartUsbSim({}, 2));
  ASSERT_NO_FATAL_FAILURE(Plug(SerialUnit(), 1));
  ASSERT_NO_FATAL_FAILURE(StartCli({"monitor", "--json"}));
  ASSERT_TRUE(WaitForEvent(Event("found", 1, "ttyACM0"))) << cliOut_.toStdString();

  ASSERT_NO_FATAL_FAILURE(Plug(BareUnit("ttyUSB0", "1-3"), 2));
  ASSERT_TRUE(WaitForEvent(Event("found", 2, "ttyUSB0"))) << cliOut_.toStdString();
  bench_->Unplug("ttyUSB0");
  ASSERT_TRUE(WaitForEvent(Event("lost", 2, "ttyUSB0"))) << cliOut_.toStdString();
  ASSERT_NO_FATAL_FAILURE(Plug(BareUnit("ttyUSB1", "1-3"), 2));
  ASSERT_TRUE(WaitForEvent(Event("found", 2, "ttyUSB1"))) << cliOut_.toStdString();

  ::kill(static_cast<pid_t>(cli_.processId()), SIGINT);
  ASSERT_TRUE(cli_.waitForFinished(kWaitMs));
  EXPECT_EQ(cli_.exitCode(), 130) << cli_.readAllStandardError().toStdString();
  cliOut_ += cli_.readAllStandardOutput();
  EXPECT_FALSE(cliOut_.contains("\"channel\":3")) << cliOut_.toStdString();
}

// velmir-cli following production: a unit replugged while it produces (a new terminal name,
// the same serial number) is found on its channel again, goes back to production, and the
// run ends at the quantity with the unit's own counts.
TEST_F(UsbHotplugE2E, CliUnitRepluggedDuringProductionGoesOnWithItsCounts) {
  ASSERT_NO_FATAL_FAILURE(
      StartUsbSim({"--cycle-ms", "30", "--unit", "1:replug-after-cycles=3:300"}, 1));
  test::MockUsbUnit unit = SerialUnit();
  unit.returnsAs = "ttyACM1";
  ASSERT_NO_FATAL_FAILURE(Plug(unit, 1));
  ASSERT_NO_FATAL_FAILURE(
      StartCli({"download", "--chip", "MT5725xx", "--image", "sample_app_16k.hex", "--monitor",
                "--quantity", "8", "--json"}));
  ASSERT_TRUE(WaitForEvent(Event("lost", 1, "ttyACM0"), kLongWaitMs)) << cliOut_.toStdString();
  ASSERT_TRUE(WaitForEvent(Event("found", 1, "ttyACM1"))) << cliOut_.toStdString();
  ASSERT_TRUE(WaitForEvent(
      [](const QJsonObject& event) {
        return event.value(QStringLiteral("event")).toString() == QLatin1String("counts") &&
               event.value(QStringLiteral("channel")).toInt() == 0;
      },
      kLongWaitMs))
      << cliOut_.toStdString();
  ASSERT_TRUE(cli_.waitForFinished(kWaitMs));
  EXPECT_EQ(cli_.exitCode(), 0) << cli_.readAllStandardError().toStdString();
  EXPECT_TRUE(cliOut_.contains("Device 1 : Back to Off-Line Monitoring Mode!"))
      << cliOut_.toStdString();
  int ok = -1;
  for (const QJsonObject& event : events_) {
    if (event.value(QStringLiteral("event")).toString() == QLatin1String("counts") &&
        event.value(QStringLiteral("channel")).toInt() == 1) {
      ok = event.value(QStringLiteral("ok")).toInt();
    }
  }
  EXPECT_EQ(ok, 8) << cliOut_.toStdString();
  ASSERT_NO_FATAL_FAILURE(Dump(1));
  EXPECT_EQ(Count(1, "job_chips_ok"), 8);
}

}  // namespace
}  // namespace velmir::gang::ui
