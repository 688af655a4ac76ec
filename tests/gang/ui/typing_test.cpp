// What the operator types into a field of the main window stays in that field. Keys go the
// way a keyboard sends them: each to whichever widget holds the focus at that moment, with
// bare Shift and Ctrl presses around capitals, "$" and Ctrl+A. A key that a field leaves
// alone bubbles up to the window, which must not take the focus away.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>

#include "tests/gang/ui/ui_rig.h"

namespace velmir::gang::ui {
namespace {

QWidget* Focus() {
  return QApplication::focusWidget();
}

// QTest sends the bare Shift or Ctrl press and release around a key given with a modifier,
// as a keyboard does; each key goes to the widget that has the focus when it is pressed.
void Type(const QString& keys) {
  for (const QChar c : keys) {
    const bool shifted = c.isUpper() || QStringLiteral("$!@#%^&*()_+{}|:\"<>?~").contains(c);
    QTest::keyClicks(Focus(), QString(c), shifted ? Qt::ShiftModifier : Qt::NoModifier);
  }
}

void SelectAll() {
  QTest::keyClick(Focus(), Qt::Key_A, Qt::ControlModifier);
}

void PressReturn() {
  QTest::keyClick(Focus(), Qt::Key_Return);
}

class Typing : public ::testing::Test {
 protected:
  void SetUp() override {
    window().show();
    window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
  }

  MainWindow& window() { return *rig.window; }
  ChipSettingGroup& group() { return *rig.window->GroupBox2; }

  // Puts the focus in the field as a click or Tab would; fields that wait for an option
  // elsewhere are enabled first.
  void FocusOn(QWidget* field) {
    field->setEnabled(true);
    field->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([field] { return field->hasFocus(); }));
  }

  WindowRig rig;
};

struct EditCase {
  const char* field;
  const char* typed;
  const char* expected;
};

TEST_F(Typing, EditsTakeCapitalsDollarSelectAllAndReturn) {
  const EditCase cases[] = {
      {"EditDevAddr", "0xAC", "0xAC"},
      {"EditDevAddr", "$5F", "$5F"},
      {"SNEdit", "0x1A2B3C4D", "0x1A2B3C4D"},
      {"SNEdit", "$FFFF", "$FFFF"},
      {"GainEdit", "0X1F", "0X1F"},
      {"GainEdit", "$A", "$A"},
      {"AddrEdit", "0x0000ABCD", "0x0000ABCD"},
      {"AddrEdit", "X1FF0", "X1FF0"},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " <- " + c.typed);
    auto* edit = group().findChild<QLineEdit*>(QString::fromUtf8(c.field));
    ASSERT_NE(edit, nullptr);
    ASSERT_NO_FATAL_FAILURE(FocusOn(edit));
    SelectAll();  // replaces the start text
    Type(QString::fromUtf8(c.typed));
    PressReturn();
    EXPECT_EQ(edit->text(), QString::fromUtf8(c.expected));
    EXPECT_TRUE(edit->hasFocus()) << "focus went to " << Focus()->objectName().toStdString();
  }
}

struct SpinCase {
  const char* field;
  const char* typed;
  int expected;
};

TEST_F(Typing, SpinBoxesTakeSelectAllDigitsAndReturn) {
  const SpinCase cases[] = {
      {"SpinEditVddTim", "250", 250}, {"SpinEditPwDnTim", "1500", 1500}, {"SpinEditIn", "800", 800},
      {"SpinEditOut", "1200", 1200},  {"SpinEditNumb", "25000", 25000},
  };
  for (const SpinCase& c : cases) {
    SCOPED_TRACE(c.field);
    auto* spin = group().findChild<QSpinBox*>(QString::fromUtf8(c.field));
    ASSERT_NE(spin, nullptr);
    ASSERT_NO_FATAL_FAILURE(FocusOn(spin));
    SelectAll();
    Type(QString::fromUtf8(c.typed));
    PressReturn();
    EXPECT_EQ(spin->value(), c.expected);
    EXPECT_TRUE(spin->hasFocus()) << "focus went to " << Focus()->objectName().toStdString();
  }
}

TEST_F(Typing, ChipDialogTakesATypedName) {
  ChipSelectDialog& dialog = *window().MTxChipSelectFm;
  dialog.show();
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  ASSERT_NO_FATAL_FAILURE(FocusOn(dialog.EditSelChip));
  SelectAll();
  Type(QStringLiteral("MT5799XX"));
  EXPECT_EQ(dialog.EditSelChip->text(), QStringLiteral("MT5799XX"));
  EXPECT_TRUE(dialog.EditSelChip->hasFocus());
  dialog.reject();
}

// A key that reaches the form itself, with no control focused, still moves the focus to
// the tool bar.
TEST_F(Typing, KeyOnTheFormItselfMovesFocusToTheToolBar) {
  ASSERT_NO_FATAL_FAILURE(FocusOn(group().EditDevAddr));
  group().EditDevAddr->clearFocus();
  ASSERT_EQ(Focus(), nullptr);
  QTest::keyClick(&window(), Qt::Key_A);
  EXPECT_TRUE(window().Panel1->hasFocus());
}

}  // namespace
}  // namespace velmir::gang::ui
