// The serial-number controls, the fixed-data dialog, the log settings dialog and the pane's
// commands, driven as the operator does: keys go to whichever control holds the focus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QTest>
#include <QTimer>

#include "tests/gang/ui/chip_rig.h"
#include "tests/support/pane_text.h"

namespace velmir::gang::ui {
namespace {

// Looked up afresh on each call, so two keys in a row may go to different widgets, as when Tab
// moves the focus on. It is null while no widget of the application has the focus.
QWidget* Focus() {
  return QApplication::focusWidget();
}

// Puts the focus on control as Tab or a click would.
void FocusOn(QWidget* control) {
  control->setFocus(Qt::TabFocusReason);
  // Focus arrives only in the active window, hence the wait. A failed ASSERT here ends this helper
  // alone; the calling test runs on.
  ASSERT_TRUE(QTest::qWaitFor([control] { return control->hasFocus(); }));
}

// Space toggles a focused check box and pushes a focused button, so callers pair this with
// FocusOn.
void PressSpace() {
  QTest::keyClick(Focus(), Qt::Key_Space);
}

// Replaces the focused field's text by typing.
void TypeOver(const QString& text) {
  QTest::keyClick(Focus(), Qt::Key_A, Qt::ControlModifier);
  // The separate Delete matters when text is empty: nothing is typed then, and the field must
  // still end up blank.
  QTest::keyClick(Focus(), Qt::Key_Delete);
  QTest::keyClicks(Focus(), text);
}

QString ReadText(const QString& path) {
  QFile file(path);
  // The marker tells a file that could not be opened from an empty one. Opening without the Text
  // flag keeps "\r\n" as it is on disk, which the comparisons below rely on.
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("<missing>");
  return QString::fromUtf8(file.readAll());
}

class SerialLogTest : public ChipWindowTest {
 protected:
  void SetUp() override {
    ChipWindowTest::SetUp();
    // Key events and hasFocus() depend on an active window, so every test starts with one.
    window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
  }

  ChipSettingGroup& group() { return *window().GroupBox2; }

  // Runs act while the modal dialog that open() brings up is showing; closes the dialog
  // afterwards if act left it open. False when no dialog came up.
  bool WithModal(QDialog* dialog, const std::function<void()>& open,
                 const std::function<void()>& act) {
    bool ran = false;
    // Queued before open(), because a modal dialog blocks inside open() in its own event loop.
    // That loop fires the timer, and act runs while the dialog is up.
    QTimer::singleShot(0, &window(), [&] {
      if (!dialog->isVisible()) return;
      ran = true;
      dialog->activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
      act();
      // Without this a dialog left open would keep open() from ever returning and hang the test.
      if (dialog->isVisible()) dialog->reject();
    });
    open();
    // If open() returned at once without a dialog, the timer is still pending. It must fire here,
    // while the locals it captured by reference still exist.
    QCoreApplication::processEvents();
    EXPECT_FALSE(dialog->isVisible());
    return ran;
  }

  void LoadImage() {
    Select(QStringLiteral("MT57xxx"), QStringLiteral("MT5725xx"));
    WriteBytes(Path("app.bin"), Bytes(5001, 0x31));
    // The answer for the file dialog has to be queued before the click that asks for it.
    dialogs->answers.push_back(Path("app.bin"));
    QTest::mouseClick(window().SpdBtnLoadApp, Qt::LeftButton);
    ASSERT_EQ(core().Image().ImageLoaded, 1);
    // Empties the boxes raised by loading, so a later DrainBoxes() returns just what the test
    // itself caused.
    DrainBoxes();
  }
};

TEST_F(SerialLogTest, FeatureBoxEnablesItsControlsAndKeepsTheirTexts) {
  ChipSettingGroup& g = group();
  const QList<QWidget*> controls = {g.SNEdit,      g.GainEdit,   g.AddrEdit,   g.SNOrderChk,
                                    g.ChkBoxStrSN, g.ChkBoxPCSN, g.ChkBoxSNDP, g.ButtonCfgSN};
  FocusOn(g.CheckBoxSN);
  PressSpace();
  for (QWidget* control : controls)
    EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
  FocusOn(g.GainEdit);
  TypeOver(QStringLiteral("$FFF"));
  FocusOn(g.CheckBoxSN);
  PressSpace();
  for (QWidget* control : controls)
    EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
  // Disabling must not reset the field: the typed "$FFF" is still there.
  EXPECT_EQ(g.GainEdit->text(), QStringLiteral("$FFF"));
}

TEST_F(SerialLogTest, StartValueFollowsTheDecimalBox) {
  ChipSettingGroup& g = group();
  FocusOn(g.CheckBoxSN);
  PressSpace();
  FocusOn(g.SNEdit);
  TypeOver(QStringLiteral("0x0000000A"));

  // Ticking the ASCII box ticks the decimal box, and the value is shown in decimal.
  FocusOn(g.ChkBoxStrSN);
  PressSpace();
  EXPECT_TRUE(g.ChkBoxSNDP->isChecked());
  EXPECT_EQ(g.SNEdit->text(), QStringLiteral("10"));
  // The limit is 9 in decimal and 10 in hex ("0x" plus eight digits). It must not clip a converted
  // value: the cases below expect the ten characters of 2147483647 whole.
  EXPECT_EQ(g.SNEdit->maxLength(), 9);
  // Unticking the ASCII box changes nothing else.
  PressSpace();
  EXPECT_TRUE(g.ChkBoxSNDP->isChecked());
  EXPECT_EQ(g.SNEdit->text(), QStringLiteral("10"));

  FocusOn(g.ChkBoxSNDP);
  PressSpace();
  EXPECT_EQ(g.SNEdit->text(), QStringLiteral("0x0000000A"));
  EXPECT_EQ(g.SNEdit->maxLength(), 10);

  const struct {
    const char* typed;
    // The value is read as a signed 32-bit number: 0xFFFFFFFF shows as -1, and 0x7FFFFFFF is the
    // largest positive one.
    const char* decimal;
  } cases[] = {{"0xFFFFFFFF", "-1"}, {"0x7FFFFFFF", "2147483647"}, {"$3B9ACA00", "1000000000"}};
  for (const auto& c : cases) {
    FocusOn(g.SNEdit);
    TypeOver(QString::fromUtf8(c.typed));
    FocusOn(g.ChkBoxSNDP);
    // Each pass needs the decimal box unticked at its start. This press ticks it and the second
    // one unticks it, which leaves it ready for the next case.
    PressSpace();
    EXPECT_EQ(g.SNEdit->text(), QString::fromUtf8(c.decimal)) << "shown whole";
    PressSpace();
    // Going back always gives the "0x" form, so "$3B9ACA00" returns as "0x3B9ACA00", and -1
    // returns as 0xFFFFFFFF with no bits lost.
    EXPECT_EQ(g.SNEdit->text(), QString::fromUtf8(c.typed).replace('$', "0x"));
  }

  // A text that is no number: the standard box, and the field stays as it is.
  FocusOn(g.SNEdit);
  TypeOver(QStringLiteral("12G"));
  FocusOn(g.ChkBoxSNDP);
  PressSpace();
  EXPECT_EQ(DrainBoxes(), QStringList{QStringLiteral("'12G' is not a valid integer value")});
  EXPECT_EQ(g.SNEdit->text(), QStringLiteral("12G"));
}

TEST_F(SerialLogTest, FixedDataDialogWritesIntoTheImage) {
  ConfigSnDialog& dialog = *window().ConfigSNForm;
  const auto press = [this] { QTest::mouseClick(group().ButtonCfgSN, Qt::LeftButton); };
  FocusOn(group().CheckBoxSN);
  PressSpace();
  // The same press is made before and after an image is loaded; here WithModal returns false
  // because the dialog never became visible.
  EXPECT_FALSE(WithModal(&dialog, press, [] {})) << "no image, no dialog";

  LoadImage();
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Config S/N Constant"));
  EXPECT_EQ(dialog.AddrEditSN->text(), QStringLiteral("0x00000000"));
  EXPECT_TRUE(WithModal(&dialog, press, [&] {
    FocusOn(dialog.AddrEditSN);
    // 0xFFFFF is chosen as the last address before the wrap: of "ABC", 'A' lands there and 'B' and
    // 'C' go on at addresses 0 and 1.
    TypeOver(QStringLiteral("0xFFFFF"));
    QTest::keyClick(Focus(), Qt::Key_Tab);
    EXPECT_EQ(Focus(), dialog.EditDataSN);
    QTest::keyClicks(Focus(), QStringLiteral("ABC"));
    QTest::keyClick(Focus(), Qt::Key_Return);
  }));
  const AppImage& image = core().Image();
  EXPECT_EQ(image.AppBuffer[0xFFFFF], 'A');
  EXPECT_EQ(image.AppBuffer[0], 'B');
  EXPECT_EQ(image.AppBuffer[1], 'C');
  // 0x42 is 'B', the new byte at address 0, so the hex view was refreshed along with the buffer.
  EXPECT_EQ(Cell(window().HexViewer, 0, 1), QStringLiteral("42"));
  EXPECT_TRUE(DrainBoxes().isEmpty());

  // Empty data: the complaint, nothing written, and the dialog closes all the same.
  EXPECT_TRUE(WithModal(&dialog, press, [&] {
    FocusOn(dialog.EditDataSN);
    TypeOver(QString());
    QTest::mouseClick(dialog.BitBtnOK, Qt::LeftButton);
    // Checked inside act, since WithModal rejects a dialog that is still open and would hide the
    // difference.
    EXPECT_FALSE(dialog.isVisible());
  }));
  EXPECT_EQ(DrainBoxes(), QStringList{QString::fromUtf8("请输入有效的序列号数据!")});
  EXPECT_EQ(image.AppBuffer[0xFFFFF], 'A');
}

TEST_F(SerialLogTest, LogDialogDefaultsAndEnabling) {
  LogConfigDialog& d = *window().LogCfgForm;
  EXPECT_TRUE(WithModal(
      &d, [this] { window().CfgLog->trigger(); },
      [&] {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Config Log File."));
        EXPECT_TRUE(d.CheckBoxLog->isChecked());
        EXPECT_EQ(d.RadioGrpCreat->itemIndex(), 0);
        EXPECT_EQ(d.RadioGrpMod->itemIndex(), 0);
        EXPECT_EQ(d.EditLogName->text(), QStringLiteral("MTx_2019xx.log"));
        for (QWidget* w :
             {static_cast<QWidget*>(d.RadioGrpMod), static_cast<QWidget*>(d.EditLogName),
              static_cast<QWidget*>(d.SpeedButtonOP)}) {
          EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
        }
        // Off and on again with the automatic name: all four follow the box.
        FocusOn(d.CheckBoxLog);
        PressSpace();
        EXPECT_FALSE(d.RadioGrpCreat->isEnabled());
        // Ticking the box again enables the fields although the automatic name is still chosen,
        // unlike the state at opening.
        PressSpace();
        for (QWidget* w :
             {static_cast<QWidget*>(d.RadioGrpMod), static_cast<QWidget*>(d.EditLogName),
              static_cast<QWidget*>(d.SpeedButtonOP)}) {
          EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
        }
        // The automatic name empties the name; the user name then wants one.
        QTest::mouseClick(d.RadioGrpCreat->findChildren<QAbstractButton*>()[1], Qt::LeftButton);
        QTest::mouseClick(d.RadioGrpCreat->findChildren<QAbstractButton*>()[0], Qt::LeftButton);
        EXPECT_TRUE(d.EditLogName->text().isEmpty());
        EXPECT_FALSE(d.EditLogName->isEnabled());
        QTest::mouseClick(d.RadioGrpCreat->findChildren<QAbstractButton*>()[1], Qt::LeftButton);
        EXPECT_TRUE(d.EditLogName->isEnabled());
        QTest::mouseClick(d.OK, Qt::LeftButton);
        EXPECT_EQ(DrainBoxes(), QStringList{QString::fromUtf8("请输入有效的Log文件名称！")});
        EXPECT_TRUE(d.isVisible()) << "the dialog stays open";
        EXPECT_EQ(d.focusWidget(), d.EditLogName);
        // The box has gone; the dialog is the active window again, as a window manager makes it.
        d.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
        // Browse fills in the chosen file.
        dialogs->answers.push_back(Path("chosen.log"));
        QTest::mouseClick(d.SpeedButtonOP, Qt::LeftButton);
        EXPECT_EQ(d.EditLogName->text(), Path("chosen.log"));
        EXPECT_EQ(dialogs->lastFilters.front().text, QStringLiteral("All Log Files(*.Log,*.Txt)"));
        FocusOn(d.OK);
        PressSpace();
        EXPECT_FALSE(d.isVisible());
      }));
  // Read after the dialog has closed, so this shows that the accepted choices outlast it.
  const LogSettings settings = d.Settings();
  EXPECT_FALSE(settings.AutoLogName);
  EXPECT_EQ(settings.LogFileName, Path("chosen.log").toStdString());
}

// Chooses the operator's name and a mode in the log dialog.
void ChooseUserLog(LogConfigDialog& d, const QString& name, int mode) {
  // This choice comes first: under the automatic name the field is disabled and could not take the
  // focus. mode is used directly as the index of the mode button.
  QTest::mouseClick(d.RadioGrpCreat->findChildren<QAbstractButton*>()[1], Qt::LeftButton);
  QTest::mouseClick(d.RadioGrpMod->findChildren<QAbstractButton*>()[mode], Qt::LeftButton);
  FocusOn(d.EditLogName);
  TypeOver(name);
}

TEST_F(SerialLogTest, UnwritableUserLogKeepsTheWindowOpenAndASecondCloseRetries) {
  LogConfigDialog& d = *window().LogCfgForm;
  // The folder "later" does not exist yet, so the log cannot be created until the test makes it.
  const QString file = Path("later/run.log");
  EXPECT_TRUE(WithModal(
      &d, [this] { window().CfgLog->trigger(); },
      [&] {
        ChooseUserLog(d, file, kLogModeAppend);
        QTest::mouseClick(d.OK, Qt::LeftButton);
      }));
  QTest::mouseClick(window().SpdBtnExit, Qt::LeftButton);
  const QStringList boxes = DrainBoxes();
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_TRUE(boxes[0].endsWith(QStringLiteral("(No such file or directory)")))
      << boxes[0].toStdString();
  EXPECT_TRUE(window().isVisible());
  // The port is closed even though the window stayed open.
  EXPECT_FALSE(rig.Port(1).IsOpen());

  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("later")));
  // With the folder in place the same settings work, and the second close goes through without a
  // box.
  window().close();
  EXPECT_FALSE(window().isVisible());
  EXPECT_TRUE(ReadText(file).startsWith(QStringLiteral("Tarnex Log File!\r\n> ")));
  EXPECT_TRUE(DrainBoxes().isEmpty());
}

TEST_F(SerialLogTest, SaveAndCopyTakeTheCoresLines) {
  GangCoreTestAccess::AddInfoLine(core(), "操作成功");
  std::string expected;
  QString copied;
  // Both texts are built from the core's lines before any command runs. Lines a and b give
  // "a\r\nb\r\n" in the file, but "a\nb" on the clipboard, with no break at the end.
  for (const std::string& line : AllLines(core().PaneLines())) {
    expected += line + "\r\n";
    copied += (copied.isEmpty() ? "" : "\n") + QString::fromStdString(line);
  }
  dialogs->answers.push_back(Path("info.log"));
  window().SaveInfotoFile2->trigger();
  EXPECT_EQ(dialogs->lastSuffix, QStringLiteral("log"));
  EXPECT_EQ(dialogs->lastFilters.front().text, QStringLiteral("All Log Files(*.Log)"));
  EXPECT_EQ(ReadText(Path("info.log")).toStdString(), expected);

  // A failure names the file and the system's reason.
  dialogs->answers.push_back(Path("no/info.log"));
  window().SaveInfotoFile1->trigger();
  const QStringList boxes = DrainBoxes();
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_TRUE(boxes[0].contains(QStringLiteral("(No such file or directory)")))
      << boxes[0].toStdString();

  window().CopyInformation1->trigger();
  // The expected text predates both saves, so a match also shows that neither the good nor the
  // failed save added a line.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), copied);
  EXPECT_FALSE(window().InfoMemo->HasSelection());
}

}  // namespace
}  // namespace velmir::gang::ui
