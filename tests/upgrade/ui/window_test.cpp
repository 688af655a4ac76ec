// The wizard's window on an in-memory port, driven through the real input path: mouse
// clicks and keys to the focused control, the message boxes answered with the keyboard.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "link/port_table.h"
#include "tests/support/memory_port.h"
#include "tests/upgrade/wizard_rig.h"
#include "upgrade/ui/about_form.h"
#include "upgrade/ui/main_window.h"
#include "upgrade/ui/qt_shell.h"

// Operates the wizard's real window with QTest clicks and key presses while its core talks to a
// MemoryPort. ListedPty objects only put names into the port table; the bytes go through
// MemoryPort, where tests read port.writes and push replies with port.Deliver. Tests open the
// window themselves, because the ports it is to list must be registered or removed beforehand.
// Result boxes are modal and are awaited before being answered. PrintTo stands outside the
// namespaces because GoogleTest finds it by argument lookup, in the namespace of QString.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace velmir::upgrade::ui {
namespace {

using testing::IdentifyFrame;
using testing::StatusReply;
using testing::VerifyReply;

// An upper limit in milliseconds, not a delay: qWaitFor returns as soon as its condition holds.
constexpr int kWaitMs = 5000;

// A pseudo-terminal listed in the port table under name, for as long as it lives.
class ListedPty {
 public:
  // Registers the slave's path under the given name. If either step fails, ok_ stays false and the
  // object still destroys cleanly.
  explicit ListedPty(const std::string& name) : name_(name) {
    char path[256] = {};
    // On failure both descriptors are still -1, so the destructor has nothing to close.
    if (::openpty(&master_, &slave_, path, nullptr, nullptr) != 0) return;
    ::close(slave_);
    // Only the path of the slave side is needed. The master stays open, because the slave's device
    // node goes away once the master is closed.
    slave_ = -1;
    ok_ = link::RegisterPort(name, path);
  }
  // The name is removed before the master is closed, so the table does not list a path that no
  // longer exists. The call is also made when the constructor failed or the test has already
  // removed the name.
  ~ListedPty() {
    link::UnregisterPort(name_);
    if (master_ >= 0) ::close(master_);
  }
  bool ok() const { return ok_; }

 private:
  std::string name_;
  int master_ = -1;
  int slave_ = -1;
  bool ok_ = false;
};

// Waits for a box to become the active modal widget. A modal widget of another type casts to null,
// so the wait goes on. Callers must be ready for null, which is the result after kWaitMs.
QMessageBox* OpenBox() {
  QMessageBox* box = nullptr;
  const bool opened = QTest::qWaitFor(
      [&] { return (box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())); },
      kWaitMs);
  return opened ? box : nullptr;
}

// The name assistive technology reads for a widget.
QString AccessibleNameOf(QWidget* widget) {
  // Qt owns the interface it returns, so it is not deleted here; a widget without one gives an
  // empty name.
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
  return face ? face->text(QAccessible::Name) : QString();
}

class WizardWindow : public ::testing::Test {
 protected:
  // A test that stopped early may have left a box open. Every modal widget is deleted first, each
  // deletion making the next one active, and the window goes last.
  void TearDown() override {
    while (QWidget* modal = QApplication::activeModalWidget()) delete modal;
    window.reset();
  }

  void Open() {
    window = std::make_unique<TFirmWareUG>(port);
    window->show();
    // A failed ASSERT leaves only Open, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }

  void OpenWithUnit() {
    // Without a listed port the search would stop before opening anything, so a missing
    // pseudo-terminal is reported here and not as a puzzling failure later.
    ASSERT_TRUE(com3.ok() && com10.ok());
    ASSERT_NO_FATAL_FAILURE(Open());
    port.Deliver(IdentifyFrame("Velmir200-MT V14"));
    // Drops the identify request, so the tests count writes from the first packet of their
    // operation.
    port.writes.clear();
  }

  // Splitting empty text still gives one empty line, so a cleared pane has to be checked through
  // the text itself, not through this count.
  QStringList PaneLines() const { return window->InfoMemo->toPlainText().split(QLatin1Char('\n')); }

  // Answers the box that is open with the keyboard; returns its text.
  QString AnswerBox() {
    QMessageBox* box = OpenBox();
    if (!box) return QStringLiteral("<no box>");
    // The text is copied before the key press, because the box may be gone once it is answered.
    const QString text = box->text();
    QTest::keyClick(box, Qt::Key_Return);
    const bool closed =
        QTest::qWaitFor([] { return QApplication::activeModalWidget() == nullptr; }, kWaitMs);
    // Failures come back as part of the text, so the caller's comparison prints what went wrong.
    return closed ? text : text + QStringLiteral(" <still open>");
  }

  ListedPty com3{"COM3"};
  ListedPty com10{"COM10"};
  test::MemoryPort port;
  // Declared after port, which it uses, so it would be destroyed first even without the reset in
  // TearDown.
  std::unique_ptr<TFirmWareUG> window;
};

TEST_F(WizardWindow, CaptionsNamesHintsAndAccessibleNames) {
  ASSERT_NO_FATAL_FAILURE(Open());
  TFirmWareUG& w = *window;
  EXPECT_EQ(w.objectName(), QStringLiteral("FirmWareUG"));
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Velmir200MT Firmware Upgrade Wizard - RV14"));
  EXPECT_EQ(w.centralWidget()->size(), QSize(745, 207));
  // Equal minimum and maximum sizes leave the operator no way to resize the window.
  EXPECT_EQ(w.minimumSize(), w.maximumSize()) << "fixed border";
  EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(w.windowFlags() & Qt::WindowMinimizeButtonHint);

  struct Control {
    const char* name;
    QWidget* widget;
    const char* caption;
  };
  const std::vector<Control> controls = {
      {"SpdBtnExit", w.SpdBtnExit, "退出"},     {"SpdBtnDownLoad", w.SpdBtnDownLoad, "下载更新"},
      {"SpdBtnVerify", w.SpdBtnVerify, "校验"}, {"GroupBox1", w.GroupBox1, "选择通讯设备"},
      {"Label9", w.Label9, "选择通讯设备："},   {"ComboBoxCOM", w.ComboBoxCOM, "选择通讯设备："},
      {"BitBtnFind", w.BitBtnFind, "查找设备"}, {"BitBtnFresh", w.BitBtnFresh, "刷新列表"},
      {"InfoMemo", w.InfoMemo, "Information"},  {"ProgressBar1", w.ProgressBar1, "Progress"},
  };
  for (const Control& c : controls) {
    ASSERT_NE(c.widget, nullptr) << c.name;
    EXPECT_EQ(c.widget->objectName(), QString::fromUtf8(c.name));
    // Looking the control up by name proves that it belongs to this window, which the member
    // pointer alone would not show.
    EXPECT_EQ(w.findChild<QWidget*>(QString::fromUtf8(c.name)), c.widget) << c.name;
    EXPECT_EQ(c.widget->accessibleName(), QString::fromUtf8(c.caption)) << c.name;
    // On Linux a combo box tells its value as its name; its label comes as a relation.
    if (c.widget != w.ComboBoxCOM) {
      EXPECT_EQ(AccessibleNameOf(c.widget), QString::fromUtf8(c.caption)) << c.name;
    }
  }
  QAccessibleInterface* combo = QAccessible::queryAccessibleInterface(w.ComboBoxCOM);
  ASSERT_NE(combo, nullptr);
  bool labelled = false;
  // The label may be one of several relations, so all are searched for the one whose object is
  // Label9.
  for (const auto& [other, relation] : combo->relations(QAccessible::Label)) {
    labelled = labelled || other->object() == w.Label9;
  }
  EXPECT_TRUE(labelled) << "Label9 names the port list";
  EXPECT_EQ(w.SpdBtnExit->text(), QStringLiteral("退出"));
  EXPECT_EQ(w.BitBtnFind->text(), QStringLiteral("查找设备"));
  EXPECT_EQ(w.GroupBox1->title(), QStringLiteral("选择通讯设备"));
  EXPECT_EQ(w.SpdBtnExit->toolTip(), QStringLiteral("Exit Application"));
  EXPECT_EQ(w.SpdBtnDownLoad->toolTip(), QStringLiteral("下载目标程序到编程器的FLASH中"));
  EXPECT_EQ(w.SpdBtnVerify->toolTip(), QStringLiteral("目标MCU编程结果校验"));
  // DevLabel is read as what it shows.
  EXPECT_EQ(AccessibleNameOf(w.DevLabel), w.DevLabel->text());
  EXPECT_TRUE(w.InfoMemo->isReadOnly());

  EXPECT_EQ(w.Exit1->text(), QStringLiteral("E&xit"));
  EXPECT_EQ(w.Download1->text(), QStringLiteral("&Upgrade"));
  EXPECT_EQ(w.Verification1->text(), QStringLiteral("&Verification"));
  EXPECT_EQ(w.About1->text(), QStringLiteral("About"));
  EXPECT_EQ(w.ClearInfo1->text(), QStringLiteral("Clear Info"));
  QStringList menus;
  for (QAction* menu : w.menuBar()->actions()) menus << menu->text();
  EXPECT_EQ(menus, (QStringList{"&File", "&Execute", "&Help"}));
}

TEST_F(WizardWindow, StartsWithTheButtonsOffAndNoPortListed) {
  // The fixture has registered both names before the test body runs; they must be gone before
  // Open, since the window lists the ports as it starts.
  link::UnregisterPort("COM3");
  link::UnregisterPort("COM10");
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_FALSE(window->SpdBtnDownLoad->isEnabled());
  EXPECT_FALSE(window->SpdBtnVerify->isEnabled());
  // The menu items stay usable while the buttons are off, so an operation can be started without a
  // unit.
  EXPECT_TRUE(window->Download1->isEnabled());
  EXPECT_TRUE(window->Verification1->isEnabled());
  EXPECT_EQ(window->DevLabel->text(), QStringLiteral("设备......"));
  EXPECT_EQ(window->ComboBoxCOM->count(), 0);
  EXPECT_EQ(window->ComboBoxCOM->currentText(), QString());
  // The message is placeholder text and not an entry: the list has no items and its current text
  // is empty.
  EXPECT_EQ(window->ComboBoxCOM->placeholderText(), QStringLiteral("No Device Availiable"));
  EXPECT_EQ(PaneLines().size(), 8);
  EXPECT_EQ(PaneLines()[5],
            QStringLiteral(" *           更新区 CheckSum 2 = 0x20AF               *"));
  EXPECT_EQ(window->ProgressBar1->value(), 0);
}

TEST_F(WizardWindow, SearchOpensThePortThatSortsFirstAsText) {
  ASSERT_TRUE(com3.ok() && com10.ok());
  ASSERT_NO_FATAL_FAILURE(Open());
  // "COM10" comes first because '1' sorts before '3'; the search opens entry 0 of this sorted
  // list.
  EXPECT_EQ(window->ComboBoxCOM->itemText(0), QStringLiteral("COM10"));
  EXPECT_EQ(window->ComboBoxCOM->itemText(1), QStringLiteral("COM3"));
  EXPECT_EQ(port.CommName(), "COM10");
  EXPECT_EQ(PaneLines().last(), QStringLiteral("> Checking Device In COM10............"));
  EXPECT_EQ(window->DevLabel->text(), QStringLiteral("Searching Devices............"));

  port.Deliver(IdentifyFrame("Velmir200-MT V14"));
  EXPECT_EQ(window->DevLabel->text(), QStringLiteral("Velmir200-MT V14"));
  EXPECT_TRUE(window->SpdBtnDownLoad->isEnabled());
  EXPECT_TRUE(window->SpdBtnVerify->isEnabled());
  EXPECT_EQ(PaneLines().last(), QStringLiteral("> Find Device : Velmir200-MT V14!"));

  // Refresh: the buttons go off again; no search line.
  QTest::mouseClick(window->BitBtnFresh, Qt::LeftButton);
  // The refresh also closes the port, so the search after it has to open it again before it can
  // ask for a unit.
  EXPECT_FALSE(window->SpdBtnDownLoad->isEnabled());
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(window->ComboBoxCOM->count(), 2);

  QTest::mouseClick(window->BitBtnFind, Qt::LeftButton);
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(PaneLines().last(), QStringLiteral("> Checking Device In COM10............"));
}

TEST_F(WizardWindow, UpgradeButtonRunsTheUpgradeAndTheBoxPutsItsTextInThePane) {
  ASSERT_NO_FATAL_FAILURE(OpenWithUnit());
  QTest::mouseClick(window->SpdBtnDownLoad, Qt::LeftButton);
  EXPECT_EQ(window->ProgressBar1->value(), 2);
  EXPECT_EQ(window->ProgressBar1->maximum(), 6);
  // Runs through 0x2000, 0x2400 and so on to 0x3400, six addresses; the next, 0x3800, is past the
  // limit.
  for (std::uint16_t a = 0x2000; a < 0x37FF; a += 0x400) {
    ASSERT_EQ(port.writes.size(), 1U) << a;
    // Cleared before the reply is delivered, because the next block is written during Deliver and
    // must be the only entry on the next pass.
    port.writes.clear();
    port.Deliver(StatusReply(0xB7, a, 0));
  }
  EXPECT_EQ(window->ProgressBar1->value(), 6);
  EXPECT_EQ(window->ProgressBar1->palette().color(QPalette::Highlight), QtShell::kBlue);
  // Taken while the box is still open: the result line may appear only after the box has been
  // answered.
  const int lines = PaneLines().size();
  EXPECT_EQ(AnswerBox(), QStringLiteral("操作成功！"));
  EXPECT_EQ(PaneLines().size(), lines + 1);
  EXPECT_EQ(PaneLines().last(), QStringLiteral("> 操作成功！"));
}

TEST_F(WizardWindow, VerificationMenuItemRunsTheVerificationFromTheKeyboard) {
  ASSERT_NO_FATAL_FAILURE(OpenWithUnit());
  window->activateWindow();
  // Alt+E opens the "&Execute" menu by its mnemonic; V then picks "&Verification" in the popup.
  QTest::keyClick(window.get(), Qt::Key_E, Qt::AltModifier);
  QMenu* menu = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }, kWaitMs));
  QTest::keyClick(menu, Qt::Key_V);
  ASSERT_EQ(port.writes.size(), 1U);
  // The command is at index 1 because writes holds the bytes as sent, starting with the frame's
  // delimiter.
  EXPECT_EQ(port.writes[0][1], 0xBA);
  EXPECT_EQ(window->Core().UgState(), kUgVerifying);

  // Only the second value is wrong, 0x041F for 0x041E, which is enough to fail the comparison.
  port.Deliver(VerifyReply(0x20AF, 0x041F, 0x041E, 0x20AF));
  EXPECT_EQ(window->ProgressBar1->palette().color(QPalette::Highlight), QtShell::kRed);
  EXPECT_EQ(window->ProgressBar1->value(), 100);
  EXPECT_EQ(AnswerBox(), QStringLiteral("总数据校验和不一致！"));
  EXPECT_EQ(PaneLines().last(), QStringLiteral("> 总数据校验和不一致！"));
}

TEST_F(WizardWindow, FailedBlockShowsAnErrorBoxThenThePaneLine) {
  ASSERT_NO_FATAL_FAILURE(OpenWithUnit());
  QTest::mouseClick(window->SpdBtnDownLoad, Qt::LeftButton);
  port.Deliver(StatusReply(0xB7, 0x2000, 0x2C));
  // The box is fetched without being answered, so that its icon and title, and the pane before the
  // result line, can be checked while it is open.
  QMessageBox* box = OpenBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->icon(), QMessageBox::Critical);
  EXPECT_EQ(box->windowTitle(), QStringLiteral("Velmir200EPS Firmware Upgrade"));
  EXPECT_EQ(window->ProgressBar1->palette().color(QPalette::Highlight), QtShell::kRed);
  EXPECT_EQ(PaneLines().last(), QStringLiteral("> Find Device : Velmir200-MT V14!"))
      << "the line waits for the box";
  EXPECT_EQ(AnswerBox(), QStringLiteral("编程过程出错，数据无法写入！"));
  EXPECT_EQ(PaneLines().last(), QStringLiteral("> 编程过程出错，数据无法写入！"));
  // The single write is the first block, sent on the click; the refusal must not be followed by
  // another.
  EXPECT_TRUE(port.writes.size() == 1U) << "no second block";
}

TEST_F(WizardWindow, PaneMenuClearsThePane) {
  ASSERT_NO_FATAL_FAILURE(OpenWithUnit());
  QWidget* viewport = window->InfoMemo->viewport();
  // The event goes to the viewport, the child widget that receives the mouse in a scroll area. It
  // needs the position twice: local for the widget and global for placing the menu.
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                          viewport->mapToGlobal(QPoint(10, 10)));
  QApplication::sendEvent(viewport, &event);
  QMenu* menu = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }, kWaitMs));
  // The popup opens with no item selected, so Down moves to the first one and Return triggers it.
  QTest::keyClick(menu, Qt::Key_Down);
  QTest::keyClick(menu, Qt::Key_Return);
  EXPECT_TRUE(window->InfoMemo->toPlainText().isEmpty());
  EXPECT_TRUE(window->Core().PaneLines().empty());
}

TEST_F(WizardWindow, AboutBoxShowsNameAndVersion) {
  TAboutForm about;
  EXPECT_EQ(about.windowTitle(), QStringLiteral("About"));
  QStringList texts;
  for (QLabel* label : about.findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("Velmir200XX Firmware Upgrade Wizard.")));
  EXPECT_TRUE(texts.contains(QStringLiteral("Version V2.3")));
  // Found by object name, since the form is used here only through its generic Qt interface; null
  // would mean the button was renamed.
  auto* ok = about.findChild<QPushButton*>(QStringLiteral("OKButton"));
  ASSERT_NE(ok, nullptr);
  about.show();
  QTest::mouseClick(ok, Qt::LeftButton);
  // Accepted shows that the click went through the dialog's own acceptance and did not merely hide
  // it.
  EXPECT_EQ(about.result(), QDialog::Accepted);
}

TEST_F(WizardWindow, ExitClosesThePortAndTheWindow) {
  ASSERT_NO_FATAL_FAILURE(OpenWithUnit());
  // The unit is connected and the port open at this point, so both checks below test a real
  // change.
  QTest::mouseClick(window->SpdBtnExit, Qt::LeftButton);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_FALSE(window->isVisible());
}

}  // namespace
}  // namespace velmir::upgrade::ui
