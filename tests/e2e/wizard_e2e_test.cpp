// The wizard's real window, with its Qt port, against velmir-sim: upgrade and verify, a unit
// that fails a block, a corrupted reply, different checksums, the port that sorts first as
// text, and a silent unit's time-out.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "link/port_listing.h"
#include "link/port_table.h"
#include "link/unit_protocol.h"
#include "tests/support/wire_decoder.h"
#include "tests/support/wire_expect.h"
#include "upgrade/ui/main_window.h"
#include "upgrade/ui/qt_shell.h"

namespace velmir::upgrade::ui {
namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 15000;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class WizardE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtimeDir_.isValid());
    const char* saved = ::getenv("XDG_RUNTIME_DIR");
    savedRuntimeDir_ = saved ? saved : "";
    hadRuntimeDir_ = saved != nullptr;
    // The simulator registers its units in this port table and the window lists them there.
    ::setenv("XDG_RUNTIME_DIR", runtimeDir_.path().toLocal8Bit().constData(), 1);
    dumpDir_ = fs::path(runtimeDir_.path().toStdString()) / "dump";
  }

  void TearDown() override {
    while (QWidget* modal = QApplication::activeModalWidget()) delete modal;
    window_.reset();
    StopSim();
    if (hadRuntimeDir_) {
      ::setenv("XDG_RUNTIME_DIR", savedRuntimeDir_.c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }

  // Starts velmir-sim with a dump folder and waits for its "ready" line.
  void StartSim(QStringList args) {
    args << QStringLiteral("--dump") << QString::fromStdString(dumpDir_.string());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir_.path());
    sim_.setProcessEnvironment(env);
    sim_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim_.start(QStringLiteral(VELMIR_SIM_PATH), args);
    ASSERT_TRUE(sim_.waitForStarted(5000)) << sim_.errorString().toStdString();
    ASSERT_TRUE(WaitForSimLine("ready\n")) << simOutput_;
  }

  bool WaitForSimLine(const std::string& line) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Contains(simOutput_, line)) {
      if (std::chrono::steady_clock::now() > end || sim_.state() != QProcess::Running) return false;
      sim_.waitForReadyRead(100);
      simOutput_ += sim_.readAllStandardOutput().toStdString();
    }
    return true;
  }

  void StopSim() {
    if (sim_.state() == QProcess::NotRunning) return;
    sim_.terminate();
    if (!sim_.waitForFinished(5000)) {
      sim_.kill();
      sim_.waitForFinished(5000);
    }
  }

  // Asks the simulator for its dump and returns unit k's folder.
  fs::path Dump(int k = 1) {
    simOutput_.clear();
    EXPECT_EQ(::kill(static_cast<pid_t>(sim_.processId()), SIGUSR1), 0);
    EXPECT_TRUE(WaitForSimLine("dump written to")) << simOutput_;
    return dumpDir_ / ("unit" + std::to_string(k));
  }

  std::string Counters(int k = 1) { return ReadFile(Dump(k) / "counters.txt"); }

  // The real window, shown: start-up runs the search.
  void OpenWindow() {
    window_ = std::make_unique<TFirmWareUG>();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  void OpenWindowOnFoundUnit() {
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->Core().DeviceFound(); }, kWaitMs))
        << window_->InfoMemo->toPlainText().toStdString();
  }

  // Waits for the result box, answers it with the keyboard and returns its text.
  QString AnswerBox() {
    QMessageBox* box = nullptr;
    if (!QTest::qWaitFor(
            [&] { return (box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())); },
            kWaitMs)) {
      return QStringLiteral("<no box>");
    }
    const QString text = box->text();
    QTest::keyClick(box, Qt::Key_Return);
    const bool closed =
        QTest::qWaitFor([] { return QApplication::activeModalWidget() == nullptr; }, kWaitMs);
    return closed ? text : text + QStringLiteral(" <still open>");
  }

  QString LastPaneLine() {
    return window_->InfoMemo->toPlainText().split(QLatin1Char('\n')).last();
  }

  bool GaugeIsRed() {
    return window_->ProgressBar1->palette().color(QPalette::Highlight) == QtShell::kRed;
  }

  QTemporaryDir runtimeDir_;
  fs::path dumpDir_;
  std::string savedRuntimeDir_;
  bool hadRuntimeDir_ = false;
  QProcess sim_;
  std::string simOutput_;
  std::unique_ptr<TFirmWareUG> window_;
};

TEST_F(WizardE2E, UpgradeThenVerifyBothSucceedAndTheFlashHoldsTheImage) {
  // Replies in pieces after noise, as a USB bridge may hand them over.
  ASSERT_NO_FATAL_FAILURE(
      StartSim({"--units", "1", "--pace", "--unit", "1:split", "--unit", "1:noise"}));
  ASSERT_NO_FATAL_FAILURE(OpenWindowOnFoundUnit());
  EXPECT_EQ(window_->DevLabel->text(), QStringLiteral("Velmir200-MT V14"));

  QTest::mouseClick(window_->SpdBtnDownLoad, Qt::LeftButton);
  EXPECT_EQ(AnswerBox(), QStringLiteral("操作成功！"));
  EXPECT_EQ(LastPaneLine(), QStringLiteral("> 操作成功！"));
  EXPECT_FALSE(GaugeIsRed());
  EXPECT_EQ(window_->ProgressBar1->value(), 6);

  const std::string flash = ReadFile(Dump() / "fw.bin");
  const auto& image = link::CarriedFwImage();
  EXPECT_EQ(flash, std::string(image.begin(), image.end()));

  QTest::mouseClick(window_->SpdBtnVerify, Qt::LeftButton);
  EXPECT_EQ(AnswerBox(), QStringLiteral("操作成功！"));
  EXPECT_FALSE(GaugeIsRed());
  EXPECT_TRUE(Contains(Counters(), "fw_verifies=1\n"));
}

// The wizard's requests as the unit read them from its line (velmir-sim --capture), read back
// by the independent decoder: the identify request, six blocks in address order whose
// unscrambled bytes are an image with the unit's checksum pair, then the verify request, every
// header field as the unit expects it and every frame with its trailer.
TEST_F(WizardE2E, UpgradeAndVerifyRequestsReadBackFieldByField) {
  const fs::path capture = fs::path(runtimeDir_.path().toStdString()) / "capture";
  ASSERT_NO_FATAL_FAILURE(
      StartSim({"--units", "1", "--capture", QString::fromStdString(capture.string())}));
  ASSERT_NO_FATAL_FAILURE(OpenWindowOnFoundUnit());

  QTest::mouseClick(window_->SpdBtnDownLoad, Qt::LeftButton);
  EXPECT_EQ(AnswerBox(), QStringLiteral("操作成功！"));
  QTest::mouseClick(window_->SpdBtnVerify, Qt::LeftButton);
  EXPECT_EQ(AnswerBox(), QStringLiteral("操作成功！"));
  window_.reset();

  // The unit answered the verify, so it had read it, and its capture holds it.
  const std::vector<velmir::test::wire::Request> read =
      velmir::test::wire::DecodeCapture(capture, 1);
  velmir::test::wire::ExpectIdentifiedFirst(read);
  velmir::test::wire::ExpectFirmware(read, true);
}

TEST_F(WizardE2E, StatusOnTheThirdBlockStopsTheUpgrade) {
  ASSERT_NO_FATAL_FAILURE(StartSim({"--units", "1", "--unit", "1:status=0xB7:0x31@3"}));
  ASSERT_NO_FATAL_FAILURE(OpenWindowOnFoundUnit());
  QTest::mouseClick(window_->SpdBtnDownLoad, Qt::LeftButton);
  EXPECT_EQ(AnswerBox(), QStringLiteral("编程时内部校验不对！"));
  EXPECT_TRUE(GaugeIsRed());
  EXPECT_EQ(LastPaneLine(), QStringLiteral("> 编程时内部校验不对！"));
  QTest::qWait(300);  // a fourth block would have arrived by now
  const std::string counters = Counters();
  EXPECT_TRUE(Contains(counters, "requests=3\n")) << counters;
  EXPECT_TRUE(Contains(counters, "fw_blocks=2\n")) << counters;
}

TEST_F(WizardE2E, CorruptedCheckWordIsReported) {
  ASSERT_NO_FATAL_FAILURE(StartSim({"--units", "1", "--unit", "1:corrupt-every=1"}));
  ASSERT_NO_FATAL_FAILURE(OpenWindowOnFoundUnit());
  QTest::mouseClick(window_->SpdBtnDownLoad, Qt::LeftButton);
  EXPECT_EQ(AnswerBox(), QStringLiteral("数据包校验和不正确！"));
  EXPECT_TRUE(GaugeIsRed());
  QTest::qWait(300);
  EXPECT_TRUE(Contains(Counters(), "requests=1\n")) << "no second block";
}

TEST_F(WizardE2E, DifferentCheckSum1FailsTheVerification) {
  ASSERT_NO_FATAL_FAILURE(StartSim({"--units", "1", "--unit", "1:verify-sum1=0x041F"}));
  ASSERT_NO_FATAL_FAILURE(OpenWindowOnFoundUnit());
  QTest::mouseClick(window_->SpdBtnDownLoad, Qt::LeftButton);
  EXPECT_EQ(AnswerBox(), QStringLiteral("操作成功！"));
  QTest::mouseClick(window_->SpdBtnVerify, Qt::LeftButton);
  EXPECT_EQ(AnswerBox(), QStringLiteral("总数据校验和不一致！"));
  EXPECT_TRUE(GaugeIsRed());
  EXPECT_EQ(LastPaneLine(), QStringLiteral("> 总数据校验和不一致！"));
}

TEST_F(WizardE2E, SearchOpensThePortThatSortsFirstAsText) {
  ASSERT_NO_FATAL_FAILURE(StartSim(
      {"--units", "2", "--unit", "1:name=Velmir200MT V3", "--unit", "2:name=Velmir200-MT V10"}));
  // The same units under names that sort differently as text and as numbers.
  const auto unit1 = link::ResolvePortDevice("sim1");
  const auto unit2 = link::ResolvePortDevice("sim2");
  ASSERT_TRUE(unit1 && unit2);
  link::UnregisterPort("sim1");
  link::UnregisterPort("sim2");
  ASSERT_TRUE(link::RegisterPort("COM3", *unit1));
  ASSERT_TRUE(link::RegisterPort("COM10", *unit2));

  ASSERT_NO_FATAL_FAILURE(OpenWindowOnFoundUnit());
  EXPECT_EQ(window_->ComboBoxCOM->itemText(0), QStringLiteral("COM10"));
  EXPECT_EQ(window_->ComboBoxCOM->itemText(1), QStringLiteral("COM3"));
  EXPECT_EQ(window_->DevLabel->text(), QStringLiteral("Velmir200-MT V10"));
  EXPECT_EQ(LastPaneLine(), QStringLiteral("> Find Device : Velmir200-MT V10!"));
  EXPECT_TRUE(window_->InfoMemo->toPlainText().contains(
      QStringLiteral("> Checking Device In COM10............")));
}

TEST_F(WizardE2E, SilentUnitGivesTheTimeOutAfterFiveSeconds) {
  ASSERT_NO_FATAL_FAILURE(StartSim({"--units", "1", "--unit", "1:silent"}));
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  QTest::qWait(300);
  EXPECT_FALSE(window_->Core().DeviceFound());
  EXPECT_EQ(window_->DevLabel->text(), QStringLiteral("Searching Devices............"));

  // The buttons stay off, but "&Upgrade" is always there.
  window_->activateWindow();
  QTest::keyClick(window_.get(), Qt::Key_E, Qt::AltModifier);
  QMenu* menu = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }, kWaitMs));
  const auto start = std::chrono::steady_clock::now();
  QTest::keyClick(menu, Qt::Key_U);
  EXPECT_EQ(window_->Core().UgState(), kUgUpgrading);

  EXPECT_EQ(AnswerBox(), QStringLiteral("命令执行超时"));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(5000));
  EXPECT_LT(waited, std::chrono::milliseconds(12000));
  EXPECT_TRUE(GaugeIsRed());
  EXPECT_EQ(LastPaneLine(), QStringLiteral("> 命令执行超时"));
  EXPECT_EQ(window_->Core().UgState(), kUgIdle);
}

}  // namespace
}  // namespace velmir::upgrade::ui
