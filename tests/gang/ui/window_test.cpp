/*
 * Checks the programmer's main window and its about box against fixed expectations: texts, limits,
 * starting states, layout and a few actions. Tables of cases name controls by their Qt object
 * names; a lookup in the shared fixture turns a name into the live object, and loops compare its
 * properties with the row. The lookup itself reports a missing control, so a loop can skip that
 * row and go on. Starting values are read without showing the window, while the tests of layout,
 * start-up and exit show it first and wait for it to be exposed, since they depend on real
 * geometry, visibility or the show itself.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QSpinBox>
#include <QTest>

#include "gang/ui/about_box.h"
#include "gang/ui/radio_group.h"
#include "tests/gang/ui/ui_rig.h"
#include "tests/support/pane_text.h"

namespace velmir::gang::ui {
namespace {

// The caption or text a control shows.
QString TextOf(const QObject* object) {
  // QAbstractButton is the common base of push buttons, tool buttons, check boxes and radio
  // buttons, so this one cast serves them all.
  if (auto* button = qobject_cast<const QAbstractButton*>(object)) return button->text();
  if (auto* edit = qobject_cast<const QLineEdit*>(object)) return edit->text();
  if (auto* label = qobject_cast<const QLabel*>(object)) return label->text();
  if (auto* group = qobject_cast<const QGroupBox*>(object)) return group->title();
  if (auto* combo = qobject_cast<const QComboBox*>(object)) return combo->currentText();
  if (auto* action = qobject_cast<const QAction*>(object)) return action->text();
  // An object of another class ends here, as does null, because qobject_cast gives null for null.
  // The marker differs from an empty string on purpose: a row that expects "", such as
  // ProductEditX, still fails if the control is of a class not handled above.
  return QStringLiteral("<no text>");
}

// GoogleTest builds a new fixture object for each test, so a test may click, clear or switch pages
// without affecting the next one.
class MainWindowTest : public ::testing::Test {
 protected:
  // The default type QObject lets one table mix widgets and menu actions. The search goes through
  // all descendants, and an object of the right name but the wrong type counts as not found.
  // Failure is recorded with EXPECT because ASSERT cannot be used in a function that returns a
  // value; the caller then receives null.
  template <typename T = QObject>
  T* Find(const char* name) {
    T* found = rig.window->findChild<T*>(QString::fromUtf8(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  WindowRig rig;
};

TEST_F(MainWindowTest, CaptionSizeAndFrame) {
  MainWindow& window = *rig.window;
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Velmir200MT ZorEZ Programmer"));
  EXPECT_EQ(window.objectName(), QStringLiteral("VelmirMTx"));
  // A window of fixed size has equal minimum and maximum sizes, which is what the about box test
  // below expects of its dialog.
  EXPECT_NE(window.minimumSize(), window.maximumSize()) << "it can be resized";
  EXPECT_TRUE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(window.windowFlags() & Qt::WindowSystemMenuHint);
}

struct TextCase {
  const char* name;
  const char* text;
};

// Texts are compared exactly, so ampersands that mark the access keys, trailing spaces and the
// spelling of the captions are all part of the expectation.
TEST_F(MainWindowTest, ControlsShowTheirStartTexts) {
  const TextCase cases[] = {
      // Tool bar.
      {"SpdBtnExit", "E&xit"},
      {"SpdBtnLoadApp", "&Load APP"},
      {"SpeedButton1", "启动联机监控"},
      {"SpdBtnDownLoad", "Download"},
      {"SpdBtnProg", "&Program"},
      {"SpeedButtonRD", "Read Chip "},
      {"ProductEditX", ""},
      // Port box and status.
      {"LabelDevice", "Device:   "},
      {"ComboBoxCOM", "Select COM Port......"},
      {"BitBtnFresh", "Fresh Device"},
      {"BitBtnFindCOM", "Connnect Device"},
      {"InfoPanel", "Device = ??????"},
      // Chip choice.
      {"LabelChipType", "Chip Type:  "},
      {"MCUNameEdit", "Please Select Chip..."},
      {"LabelDevAddr", "Device Address :  "},
      {"EditDevAddr", "0x00"},
      {"EditFilName", "EditFilName"},
      {"RadioGpVolt", "Voltage"},
      {"RadioGroupSpd", "Clock Speed"},
      {"CheckBoxHVP", "使用高电压编程"},
      {"ChkBoxOscOut", "输出时钟(13MHz)"},
      // Options.
      {"CheckBoxPow", "Shut VDD Out After Programmed"},
      {"ChkBoxIgChip", "Ignore to Match Chip"},
      {"ChkBoxNumb", "Quantity Limited:  "},
      // Serial numbers.
      {"CheckBoxSN", "添加序列号功能"},
      {"LabelSN", "序列号初值："},
      {"SNEdit", "0x00000000"},
      {"LabelGain", "序列号增量："},
      {"GainEdit", "0x01"},
      {"LabelSNAddr", "序列号地址："},
      {"AddrEdit", "0x0000FFF0"},
      {"SNOrderChk", "SN 大端模式"},
      {"ChkBoxStrSN", "使用ASCII序列号"},
      {"ChkBoxPCSN", "允许联机序列号"},
      {"ChkBoxSNDP", "序列号十进制显示"},
      {"ButtonCfgSN", " 设置固定SN初始数据"},
      // Menus.
      {"LoadAppData1", "&Load APP Data from File"},
      {"SaveAppData1", "&Save APP Data To File"},
      {"CfgLog", "Config Log File"},
      {"SaveInfotoFile2", "Save Info to File"},
      {"Exit1", "E&xit"},
      {"Download1", "&Download To Programmer"},
      {"Programming1", "&Programming"},
      {"VeriufyDownload1", "&Verification"},
      {"ReadChip1", "Read Chip Data"},
      {"About1", "About"},
      {"ClearInformation1", "Clear Information"},
      {"CopyInformation1", "Copy Information"},
      {"SaveInfotoFile1", "Save Information to File"},
  };
  for (const TextCase& c : cases) {
    const QObject* control = Find(c.name);
    if (!control) continue;
    // The table holds narrow literals, some with Chinese text, so they are decoded as UTF-8 before
    // comparison.
    EXPECT_EQ(TextOf(control), QString::fromUtf8(c.text)) << c.name;
  }
}

TEST_F(MainWindowTest, MenusAndShortcuts) {
  QStringList menus;
  for (QAction* action : rig.window->menuBar()->actions()) menus << action->text();
  // Comparing whole lists fixes the order and the number of the menus as well as their captions;
  // an extra menu fails too.
  EXPECT_EQ(menus, (QStringList{"&File", "&Command", "&Help"}));

  const std::pair<const char*, QKeySequence> shortcuts[] = {
      {"LoadAppData1", QKeySequence(Qt::CTRL | Qt::Key_L)},
      {"SaveAppData1", QKeySequence(Qt::CTRL | Qt::Key_S)},
      {"Exit1", QKeySequence(Qt::CTRL | Qt::Key_X)},
      {"Download1", QKeySequence(Qt::CTRL | Qt::Key_D)},
      {"Programming1", QKeySequence(Qt::Key_F7)},
      {"VeriufyDownload1", QKeySequence(Qt::Key_F8)},
      {"ReadChip1", QKeySequence()},
      {"CfgLog", QKeySequence()},
  };
  for (const auto& [name, keys] : shortcuts) {
    // An empty QKeySequence in the table is an expectation too: ReadChip1 and CfgLog must have no
    // shortcut.
    if (QAction* action = Find<QAction>(name)) {
      EXPECT_EQ(action->shortcut(), keys) << name;
    }
  }
  QStringList popup;
  for (QAction* action : rig.window->PopupMenu1->actions()) popup << action->text();
  EXPECT_EQ(popup,
            (QStringList{"Clear Information", "Copy Information", "Save Information to File"}));
}

struct SpinCase {
  const char* name;
  int minimum;
  int maximum;
  int value;
  bool enabled;
};

TEST_F(MainWindowTest, TimingAndQuantityLimits) {
  // Limits are checked even where the box starts disabled, as for SpinEditIn with 300 to 1500.
  // SpinEditNumb starts enabled at 1000 although its check box ChkBoxNumb starts unticked.
  const SpinCase cases[] = {
      {"SpinEditVddTim", 10, 2000, 100, true},  {"SpinEditPwDnTim", 100, 2000, 500, true},
      {"SpinEditIn", 300, 1500, 500, false},    {"SpinEditOut", 300, 2000, 500, false},
      {"SpinEditNumb", 0, 1000000, 1000, true},
  };
  for (const SpinCase& c : cases) {
    const QSpinBox* spin = Find<QSpinBox>(c.name);
    if (!spin) continue;
    EXPECT_EQ(spin->minimum(), c.minimum) << c.name;
    EXPECT_EQ(spin->maximum(), c.maximum) << c.name;
    EXPECT_EQ(spin->value(), c.value) << c.name;
    EXPECT_EQ(spin->isEnabled(), c.enabled) << c.name;
  }
}

struct StateCase {
  const char* name;
  bool checked;  // check boxes only
  bool enabled;
  bool hidden;
};

TEST_F(MainWindowTest, OptionBoxesStartTickedEnabledAndShownAsSet) {
  const StateCase boxes[] = {
      {"CheckBoxHVP", false, true, true},      {"ChkBoxOscOut", true, true, true},
      {"CheckBoxPow", true, true, false},      {"ChkBoxIgChip", false, true, true},
      {"ChkBoxNotBlkErr", false, true, false}, {"CheckBoxAut", false, true, false},
      {"ChkBoxNumb", false, true, false},      {"CheckBoxSN", false, true, false},
      {"SNOrderChk", false, false, false},     {"ChkBoxStrSN", false, false, false},
      {"ChkBoxPCSN", false, false, false},     {"ChkBoxSNDP", false, false, false},
  };
  for (const StateCase& c : boxes) {
    const QCheckBox* box = Find<QCheckBox>(c.name);
    if (!box) continue;
    EXPECT_EQ(box->isChecked(), c.checked) << c.name;
    EXPECT_EQ(box->isEnabled(), c.enabled) << c.name;
    // isHidden() tells whether the control itself was hidden. isVisible() would not do here: it is
    // false for any control whose window has not been shown, and this test does not show it.
    EXPECT_EQ(box->isHidden(), c.hidden) << c.name;
  }
  // These serial number controls must start disabled, in step with CheckBoxSN, which the table
  // above expects to be unticked.
  for (const char* name : {"SNEdit", "GainEdit", "AddrEdit", "ButtonCfgSN"}) {
    if (const QWidget* control = Find<QWidget>(name)) {
      EXPECT_FALSE(control->isEnabled()) << name;
    }
  }
  EXPECT_TRUE(Find<QWidget>("EditFilName")->isHidden());
}

TEST_F(MainWindowTest, EditLimits) {
  // The limits fit the "0x" prefix plus the hex digits: 4 characters hold one byte, as in "0x00",
  // and 10 hold a 32-bit value, as in "0x0000FFF0".
  const std::pair<const char*, int> cases[] = {
      {"EditDevAddr", 4}, {"SNEdit", 10}, {"GainEdit", 4}, {"AddrEdit", 10}};
  for (const auto& [name, maxLength] : cases) {
    if (const QLineEdit* edit = Find<QLineEdit>(name)) {
      EXPECT_EQ(edit->maxLength(), maxLength) << name;
    }
  }
  EXPECT_TRUE(Find<QLineEdit>("MCUNameEdit")->isReadOnly());
  EXPECT_TRUE(Find<QLineEdit>("MCUNameEdit")->font().bold());
  EXPECT_TRUE(Find<QLineEdit>("ProductEditX")->isReadOnly());
  EXPECT_FALSE(Find<QWidget>("DevButton")->isHidden());
}

TEST_F(MainWindowTest, VoltageAndClockGroups) {
  auto* volt = Find<RadioGroup>("RadioGpVolt");
  ASSERT_NE(volt, nullptr);
  EXPECT_EQ(volt->items(), (QStringList{"3.3V", "5.0V", "1.8V"}));
  // Indexes count from 0, so 1 is "5.0V" here and 2 is "I2C 400KHz" for the clock below.
  EXPECT_EQ(volt->itemIndex(), 1);
  auto* clock = Find<RadioGroup>("RadioGroupSpd");
  ASSERT_NE(clock, nullptr);
  EXPECT_EQ(clock->items(), (QStringList{"I2C 100KHz", "I2C 200KHz", "I2C 400KHz", "I2C 600KHz",
                                         "I2C 800KHz", "I2C 1MHz"}));
  EXPECT_EQ(clock->itemIndex(), 2);
  // The last of the six items is tried first, then -1, which lies outside the list and must read
  // back unchanged instead of being clamped to 0 or leaving 5 in place.
  clock->setItemIndex(5);
  EXPECT_EQ(clock->itemIndex(), 5);
  clock->setItemIndex(-1);
  EXPECT_EQ(clock->itemIndex(), -1);
}

TEST_F(MainWindowTest, PagesPaneAndGauges) {
  // Positions and isVisible() are checked further down, and both need a window that is really on
  // the screen with its layout done.
  rig.window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.window.get()));

  QTabWidget* pages = rig.window->ViewPageCtrl;
  // A fatal check, because widget(1) and widget(2) are dereferenced below and would be null with
  // fewer pages.
  ASSERT_EQ(pages->count(), 3);
  EXPECT_EQ(pages->tabText(0), QStringLiteral("Chip Setting "));
  EXPECT_EQ(pages->tabText(1), QStringLiteral("Application"));
  EXPECT_EQ(pages->tabText(2), QStringLiteral("Bootloader"));
  EXPECT_EQ(pages->currentWidget(), rig.window->TabSheetChip);
  EXPECT_EQ(pages->widget(1)->objectName(), QStringLiteral("TabSheetFlash"));
  EXPECT_EQ(pages->widget(2)->objectName(), QStringLiteral("TabSheetBOT"));

  for (const char* name : {"HexViewer", "BootView"}) {
    const QTableView* view = Find<QTableView>(name);
    ASSERT_NE(view, nullptr);
    // Headers "  0" at column 1 and "  F" at column 16 span sixteen columns, which leaves column 0
    // before them and column 17 after them.
    EXPECT_EQ(view->model()->columnCount(), 18) << name;
    EXPECT_EQ(view->model()->rowCount(), 0) << name;
    EXPECT_EQ(view->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("  0"));
    EXPECT_EQ(view->model()->headerData(16, Qt::Horizontal).toString(), QStringLiteral("  F"));
  }

  const LinePane* memo = rig.window->InfoMemo;
  EXPECT_TRUE(memo->isReadOnly());
  EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  // With this policy Qt emits a signal for a context menu request instead of opening the pane's
  // built-in menu.
  EXPECT_EQ(memo->contextMenuPolicy(), Qt::CustomContextMenu);

  const QLabel* panel = rig.window->InfoPanel;
  EXPECT_TRUE(panel->font().bold());
  EXPECT_EQ(panel->palette().color(QPalette::WindowText), QColor(Qt::red));

  // Eight gauges, in order, one under the other below the pane.
  int lastTop = memo->mapTo(rig.window.get(), QPoint(0, memo->height())).y();
  // Object names count from 1 and the array from 0, so GaugeBar1 must be the same object as
  // GaugeBars[0].
  for (int i = 1; i <= kChannelCount; ++i) {
    const QByteArray name = "GaugeBar" + QByteArray::number(i);
    auto* gauge = Find<Gauge>(name.constData());
    ASSERT_NE(gauge, nullptr);
    EXPECT_EQ(gauge, rig.window->GaugeBars[static_cast<std::size_t>(i - 1)]);
    EXPECT_FALSE(gauge->isRed()) << name.constData();
    const int top = gauge->mapTo(rig.window.get(), QPoint(0, 0)).y();
    // Touching is allowed, overlapping is not. If a gauge starts at 400 and is 20 high, lastTop
    // becomes 420 and the next one may start at 420 but not at 419.
    EXPECT_GE(top, lastTop) << name.constData();
    EXPECT_TRUE(gauge->isVisible()) << name.constData();
    lastTop = top + gauge->height();
  }
  // Everything fits the window at its first size.
  EXPECT_LE(lastTop, rig.window->height());
  const QWidget* group = rig.window->GroupBox2;
  // The point at y = height() lies just below the last pixel row of the box, so equality with the
  // window height still means that it fits.
  EXPECT_LE(group->mapTo(rig.window.get(), QPoint(0, group->height())).y(), rig.window->height());
}

TEST_F(MainWindowTest, ChipSettingPageIsActiveOnceShown) {
  // Another page is chosen before the first show; otherwise the check below could pass merely
  // because the chip page was already current.
  rig.window->ViewPageCtrl->setCurrentIndex(2);
  rig.window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.window.get()));
  EXPECT_EQ(rig.window->ViewPageCtrl->currentWidget(), rig.window->TabSheetChip);
  // Start-up greets once; showing the window again does not start over.
  const std::size_t lines = rig.window->Core().PaneLines().LineCount();
  // Without at least one line, the comparison after the second show would also hold for a start-up
  // that wrote nothing.
  EXPECT_GE(lines, 1U);
  rig.window->hide();
  rig.window->show();
  EXPECT_EQ(rig.window->Core().PaneLines().LineCount(), lines);
}

TEST_F(MainWindowTest, ExitClosesThePortsAndTheWindow) {
  rig.window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.window.get()));
  // Opening a port first gives the exit something to close, so the last check does not pass on a
  // port that was never open.
  rig.Port(2).Open();
  // click() emits the signal before it returns, and no events are processed afterwards, so closing
  // must be complete by the next line.
  rig.window->SpdBtnExit->click();
  EXPECT_FALSE(rig.window->isVisible());
  EXPECT_FALSE(rig.Port(2).IsOpen());
}

// The sizes and the tick the window's description prescribes, in one table.
TEST_F(MainWindowTest, PrescribedSizesAndTick) {
  MainWindow& window = *rig.window;
  struct Value {
    const char* what;
    int got;
    int prescribed;
  };
  const Value values[] = {
      {"window width at first", window.width(), 952},
      {"window height at first", window.height(), 693},
      {"HexViewer column 0", window.HexViewer->columnWidth(0), 70},
      {"HexViewer column 17", window.HexViewer->columnWidth(17), 130},
      {"BootView column 0", window.BootView->columnWidth(0), 70},
      {"BootView column 17", window.BootView->columnWidth(17), 130},
      {"ProductEditX height", window.ProductEditX->height(), 22},
      {"Timer1 interval (ms)", window.Timer1->interval(), 10},
  };
  // The values were read when the table was built, so a mismatch in one row does not stop or alter
  // the others.
  for (const Value& v : values) EXPECT_EQ(v.got, v.prescribed) << v.what;
  EXPECT_TRUE(window.Timer1->isActive());
}

TEST_F(MainWindowTest, ClearInformationEmptiesPaneAndLines) {
  // Lines go straight into the core here; the pane is brought up to date by ShowPendingLines()
  // before its blocks are counted.
  GangCoreTestAccess::AddInfoLine(rig.window->Core(), "first");
  GangCoreTestAccess::AddInfoLine(rig.window->Core(), "second");
  rig.window->InfoMemo->ShowPendingLines();
  EXPECT_EQ(rig.window->InfoMemo->blockCount(), 2);
  rig.window->ClearInformation1->trigger();
  // Emptiness is tested on the text because an empty Qt text document still counts one block. The
  // core's lines are checked separately, as they are held apart from the pane.
  EXPECT_TRUE(rig.window->InfoMemo->toPlainText().isEmpty());
  EXPECT_EQ(rig.window->Core().PaneLines().LineCount(), 0U);
}

TEST(AboutBox, NameVersionPictureAndOk) {
  AboutBox box;
  EXPECT_EQ(box.windowTitle(), QStringLiteral("About"));
  EXPECT_EQ(box.minimumSize(), box.maximumSize());
  const QLabel* name = box.findChild<QLabel*>(QStringLiteral("ProductName"));
  const QLabel* version = box.findChild<QLabel*>(QStringLiteral("Version"));
  const QLabel* picture = box.findChild<QLabel*>(QStringLiteral("ProgramIcon"));
  // The labels are dereferenced below, so a missing one must end the test here.
  ASSERT_TRUE(name && version && picture);
  EXPECT_EQ(name->text(), QStringLiteral("Velmir200MT ZorEZ Programmer"));
  EXPECT_EQ(version->text(), QStringLiteral("Version V1.39"));
  EXPECT_FALSE(picture->pixmap().isNull());

  box.show();
  // A label narrower than its size hint would clip its text. The width is read after show(), when
  // the layout has been applied.
  EXPECT_GE(name->width(), name->sizeHint().width()) << "the name is cut";

  auto* ok = box.findChild<QAbstractButton*>(QStringLiteral("OKButton"));
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->text(), QStringLiteral("OK"));
  ok->click();
  // A new dialog's result is Rejected, so Accepted shows that the click went through the accepting
  // path and did not merely close the box.
  EXPECT_EQ(box.result(), QDialog::Accepted);
  EXPECT_FALSE(box.isVisible());
}

}  // namespace
}  // namespace velmir::gang::ui
