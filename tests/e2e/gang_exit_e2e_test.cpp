// Leaving the program: Exit ends it, also when the run log cannot be written (the box says
// why and the program ends once it is closed), and a port table that is not the user's own
// is explained in the pane once.
#include <QMessageBox>
#include <QTimer>
#include <filesystem>
#include <functional>

#include "gang/ui/program.h"
#include "tests/e2e/gang_e2e_fixture.h"
#include "tests/support/scratch_mount.h"

namespace velmir::gang::ui {
namespace {

namespace fs = std::filesystem;

// The program as main runs it: the window, the rule that ends the program, the event loop.
// steps runs every 50 ms inside the loop until it returns true; the loop is ended with 99
// when the program has not ended a minute later.
int RunProgramLoop(MainWindow& window, const std::function<bool()>& steps) {
  EndProgramWhenClosed(window);
  QTimer stepper;
  QObject::connect(&stepper, &QTimer::timeout, [&] {
    if (steps()) stepper.stop();
  });
  stepper.start(50);
  // A timer of this function's own: once the loop has ended it must not fire into others.
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  watchdog.start(60000);
  return QApplication::exec();
}

QMessageBox* OpenMessageBox() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (box && box->isVisible()) return box;
  }
  return nullptr;
}

enum class StartFolder { kReadOnly, kFull };

class ExitWithoutRunLog : public GangWindowE2E,
                          public ::testing::WithParamInterface<StartFolder> {};

// Exit when the run log cannot be written: the box says why, and the program ends once the
// box is closed (it used to stay in its event loop with no window, for ever).
TEST_P(ExitWithoutRunLog, EndsTheProgramOnceTheBoxIsClosed) {
  const bool readOnly = GetParam() == StartFolder::kReadOnly;
  const fs::path start = fs::path(workDir_.path().toStdString()) / "start";
  testing_support::ScratchMount small(start, "256k");
  if (!small.Mounted() && !readOnly) GTEST_SKIP() << small.Why();
  ASSERT_NO_FATAL_FAILURE(StartSim({"--units", "3"}));  // greeting, 3 checks, 3 finds: 7 lines
  if (readOnly && small.Mounted()) {
    ASSERT_TRUE(small.MakeReadOnly());
  } else if (readOnly) {
    fs::permissions(start, fs::perms::owner_read | fs::perms::owner_exec);
  } else {
    small.Fill();
  }
  QDir::setCurrent(QString::fromStdString(start.string()));
  window_ = std::make_unique<MainWindow>();
  window_->show();

  bool exitClicked = false;
  bool boxSeen = false;
  QString boxText;
  const int code = RunProgramLoop(*window_, [&] {
    if (!exitClicked) {
      if (LinesWith("Find Device : ").size() < 3) return false;
      exitClicked = true;
      QTest::mouseClick(window_->SpdBtnExit, Qt::LeftButton);
      return false;
    }
    QMessageBox* box = OpenMessageBox();
    if (box == nullptr) return false;
    boxSeen = true;
    boxText = box->text();
    EXPECT_FALSE(window_->isVisible());
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    return true;
  });
  std::error_code ec;
  if (!small.Mounted()) fs::permissions(start, fs::perms::owner_all, ec);

  EXPECT_EQ(code, 0) << "the program did not end";
  ASSERT_TRUE(boxSeen);
  EXPECT_TRUE(boxText.startsWith(QStringLiteral("Write Log File error!\n")))
      << boxText.toStdString();
  const char* reason = readOnly
                           ? (small.Mounted() ? "(Read-only file system)" : "(Permission denied)")
                           : "(No space left on device)";
  EXPECT_TRUE(boxText.contains(QString::fromUtf8(reason))) << boxText.toStdString();
  for (const auto& entry : fs::directory_iterator(start)) {
    EXPECT_EQ(entry.path().filename().string().rfind("MTx_", 0), std::string::npos)
        << "left behind: " << entry.path();
    EXPECT_NE(entry.path().filename().string().front(), '.') << "left behind: " << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, ExitWithoutRunLog,
                         ::testing::Values(StartFolder::kReadOnly, StartFolder::kFull),
                         [](const auto& info) {
                           return info.param == StartFolder::kReadOnly ? std::string("ReadOnly")
                                                                       : std::string("Full");
                         });

// With the log written, the program ends at once.
TEST_F(GangWindowE2E, ExitEndsTheProgram) {
  ASSERT_NO_FATAL_FAILURE(StartSim({"--units", "1"}));
  window_ = std::make_unique<MainWindow>();
  window_->show();
  const int code = RunProgramLoop(*window_, [&] {
    if (LinesWith("Find Device : ").empty()) return false;
    QTest::mouseClick(window_->SpdBtnExit, Qt::LeftButton);
    return true;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(OpenMessageBox(), nullptr);
}

// A port table folder that others may write to is not used: the pane says why once, in the
// simulator's words, and the port box shows "No Device Availiable".
TEST_F(GangWindowE2E, ARefusedPortTableIsExplainedOnce) {
  ASSERT_NO_FATAL_FAILURE(StartSim({"--units", "1"}));
  const fs::path table = fs::path(runtimeDir_.path().toStdString()) / "velmir" / "ports";
  fs::permissions(table, fs::perms::others_write, fs::perm_options::add);
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  QTest::mouseClick(window_->BitBtnFindCOM, Qt::LeftButton);
  QTest::mouseClick(window_->BitBtnFresh, Qt::LeftButton);

  const std::string why = "Port table folder " + table.string() + " is writable by group or others";
  EXPECT_EQ(LinesWith(why).size(), 1U);
  EXPECT_TRUE(EndsWith(Lines().at(1), why)) << Lines().at(1);
  EXPECT_EQ(window_->ComboBoxCOM->currentText().toStdString(), "No Device Availiable");
  EXPECT_TRUE(LinesWith("Checking Device").empty());
}

}  // namespace
}  // namespace velmir::gang::ui
