// What the operator sees at a glance: numbered gauges, a lost unit, tool-bar buttons that
// look like buttons, whole captions, and a name for every control.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include "gang/ui/about_box.h"
#include "gang/ui/title_fit.h"
#include "tests/gang/ui/chip_rig.h"
#include "tests/support/gang_core_access.h"
#include "tests/support/pane_text.h"

namespace velmir::gang::ui {
namespace {

class LookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
  }
  MainWindow& window() { return *rig.window; }
  Gauge& gauge(int n) { return *rig.window->GaugeBars[static_cast<std::size_t>(n - 1)]; }

  // Units answer on the given channels, on ports named simN.
  void Connect(std::initializer_list<int> channels) {
    for (int n : channels) {
      rig.Port(n).SetCommName("sim" + std::to_string(n));
      rig.Port(n).Open();
      rig.Deliver(n, IdentifyFrame("Velmir200-MT V1" + std::to_string(n)));
    }
  }

  WindowRig rig;
};

TEST_F(LookTest, EveryGaugeShowsItsDeviceNumber) {
  for (int n = 1; n <= kChannelCount; ++n) {
    EXPECT_EQ(gauge(n).text(), QStringLiteral("%1: 0%").arg(n));
  }
  GangCoreTestAccess::SetPendingCmd(window().Core(), 4, PendingCommand::kWriteMain);
  GangCoreTestAccess::StartDeviceProgress(window().Core(), 4, 10);  // 3 of 10
  EXPECT_EQ(gauge(4).text(), QStringLiteral("4: 30%"));
}

TEST_F(LookTest, ALostUnitIsSaidGreyedAndNoLongerNamed) {
  Connect({1, 3});
  ASSERT_EQ(window().InfoPanel->text(), QStringLiteral("Velmir200-MT V13"));
  ASSERT_TRUE(gauge(3).isEnabled());

  rig.Port(3).DeliverHangup();
  const std::string last = LastLine(window().Core().PaneLines());
  EXPECT_NE(last.find(" Device 3 : Lost Device On Port sim3!"), std::string::npos) << last;
  window().InfoMemo->ShowPendingLines();
  EXPECT_TRUE(
      window().InfoMemo->toPlainText().endsWith(QStringLiteral("Lost Device On Port sim3!")));
  EXPECT_FALSE(gauge(3).isEnabled());
  EXPECT_TRUE(gauge(1).isEnabled());
  // Which name the panel shows instead is the core's to say (its tests do); never the lost one.
  EXPECT_NE(window().InfoPanel->text(), QStringLiteral("Velmir200-MT V13"));
}

TEST_F(LookTest, FreshDeviceGreysEveryGaugeUntilAUnitAnswers) {
  Connect({1, 2});
  window().BitBtnFresh->click();
  for (int n = 1; n <= kChannelCount; ++n) EXPECT_FALSE(gauge(n).isEnabled()) << n;
  rig.Deliver(2, IdentifyFrame("Velmir200-MT V14"));
  EXPECT_TRUE(gauge(2).isEnabled());
  EXPECT_FALSE(gauge(1).isEnabled());
}

TEST_F(LookTest, ToolBarButtonsAreRaisedAndKeepCaptionsAndShortcuts) {
  const std::pair<QToolButton*, const char*> buttons[] = {
      {window().SpdBtnExit, "E&xit"},          {window().SpdBtnLoadApp, "&Load APP"},
      {window().SpeedButton1, "启动联机监控"}, {window().SpdBtnDownLoad, "Download"},
      {window().SpdBtnProg, "&Program"},       {window().SpeedButtonRD, "Read Chip "},
  };
  for (const auto& [button, caption] : buttons) {
    SCOPED_TRACE(caption);
    EXPECT_FALSE(button->autoRaise()) << "flat until hovered";
    EXPECT_EQ(button->text(), QString::fromUtf8(caption));
    EXPECT_EQ(button->shortcut(), QKeySequence::mnemonic(QString::fromUtf8(caption)));
  }
  // Alt+L still loads through the tool button's mnemonic.
  EXPECT_EQ(window().SpdBtnLoadApp->shortcut(), QKeySequence(Qt::ALT | Qt::Key_L));
}

// The controls an operator or a screen reader meets: buttons, fields, lists, views, the pane
// and the gauges. Their inner parts (a spin box's field, a view's scroll bars) are not.
bool IsControl(const QWidget* widget) {
  // Qt's own helpers (the menu bar's overflow button) are Qt's to name.
  if (widget->objectName().startsWith(QStringLiteral("qt_"))) return false;
  for (const QWidget* up = widget->parentWidget(); up != nullptr; up = up->parentWidget()) {
    if (qobject_cast<const QAbstractSpinBox*>(up) || qobject_cast<const QComboBox*>(up) ||
        qobject_cast<const QAbstractItemView*>(up) || qobject_cast<const QTabBar*>(up) ||
        qobject_cast<const QAbstractScrollArea*>(up)) {
      // The pane's own hint is a control of its own.
      if (widget->objectName() != QStringLiteral("NewLinesHint")) return false;
    }
  }
  return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QLineEdit*>(widget) ||
         qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QComboBox*>(widget) ||
         qobject_cast<const QAbstractItemView*>(widget) ||
         qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const LinePane*>(widget) ||
         qobject_cast<const QTabWidget*>(widget) || qobject_cast<const Gauge*>(widget);
}

void ExpectEveryControlNamed(const QWidget& window) {
  int controls = 0;
  for (QWidget* widget : window.findChildren<QWidget*>()) {
    if (!IsControl(widget)) continue;
    ++controls;
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(access, nullptr) << widget->objectName().toStdString();
    EXPECT_FALSE(access->text(QAccessible::Name).trimmed().isEmpty())
        << widget->metaObject()->className() << " " << widget->objectName().toStdString();
  }
  EXPECT_GT(controls, 0);
}

TEST_F(LookTest, EveryControlHasAnAccessibleName) {
  ExpectEveryControlNamed(window());
  ExpectEveryControlNamed(*window().MTxChipSelectFm);
  ExpectEveryControlNamed(*window().ConfigSNForm);
  ExpectEveryControlNamed(*window().LogCfgForm);
  AboutBox about;
  ExpectEveryControlNamed(about);
  // Names come from the captions beside the fields.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(window().GroupBox2->EditDevAddr)
                ->text(QAccessible::Name),
            QStringLiteral("Device Address"));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(&gauge(5))->text(QAccessible::Name),
            QStringLiteral("Device 5"));
}

TEST_F(LookTest, CaptionsFitTheirWindows) {
  ChipSelectDialog& dialog = *window().MTxChipSelectFm;
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_GE(dialog.width(), TitleFitWidth(dialog.windowTitle()));
  dialog.reject();

  GangCoreTestAccess::State(window().Core())
      .MessageBox("OK");  // the shortest text: the box is as narrow as it gets
  ASSERT_TRUE(QTest::qWaitFor([] { return OpenBox() != nullptr; }));
  QMessageBox* box = OpenBox();
  EXPECT_EQ(box->windowTitle(), QStringLiteral("Velmir200MT ZorEZ Programmer"));
  EXPECT_GE(box->width(), TitleFitWidth(box->windowTitle()));
  box->button(QMessageBox::Ok)->click();

  EXPECT_GE(window().width(), TitleFitWidth(window().windowTitle()));
}

}  // namespace
}  // namespace velmir::gang::ui
