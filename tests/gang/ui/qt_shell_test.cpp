/*
 * Exercises the shell between the core and the window's widgets: the tests call the shell, or add
 * lines to the core, and then read what the widgets show. Pane text is read after ShowPendingLines
 * has brought the widget up to date. Message boxes come up only once the event loop runs, so those
 * tests wait with qWaitFor and close a box by clicking its button.
 */
#include "gang/ui/qt_shell.h"

#include <gtest/gtest.h>

#include <ctime>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include "tests/gang/ui/ui_rig.h"
#include "tests/support/pane_text.h"

namespace velmir::gang::ui {
namespace {

// gtest builds a new fixture for each test, so each starts with its own window and core. The exact
// line counts and the empty chosen port name expected below depend on that.
class QtShellTest : public ::testing::Test {
 protected:
  QtShell& Shell() { return rig.window->Shell(); }
  MainWindow& Window() { return *rig.window; }

  WindowRig rig;
};

// A pane line: "> ", the short date, a blank, the long time without zone, a blank, the text.
TEST_F(QtShellTest, PaneLinesCarryTheSystemDateAndTime) {
  // The clock is read on both sides of the two calls because the second may change in between.
  // With before = 100 and after = 101, a stamp of either second passes.
  const std::time_t before = std::time(nullptr);
  GangCoreTestAccess::AddInfoLine(Window().Core(), "Hello! Velmir200MT User!");
  GangCoreTestAccess::AddDeviceLine(Window().Core(), 7, "Find Device : Velmir200-MT V14!");
  const std::time_t after = std::time(nullptr);
  Window().InfoMemo->ShowPendingLines();
  const QStringList lines = Window().InfoMemo->toPlainText().split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 2);

  for (const QString& line : lines) {
    const std::string text = line.toStdString();
    bool stamped = false;
    for (std::time_t t = before; t <= after; ++t) {
      // rfind with position 0 can match only at the start of the text, so this is a prefix test.
      stamped = stamped || text.rfind("> " + LocalDateTime::At(t).Joined() + " ", 0) == 0;
    }
    EXPECT_TRUE(stamped) << text;
  }
  EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" Hello! Velmir200MT User!")));
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" Device 7 : Find Device : Velmir200-MT V14!")));
  // The core's own line store and the widget must agree on the last line.
  EXPECT_EQ(LastLine(Window().Core().PaneLines()), lines[1].toStdString());
}

TEST_F(QtShellTest, GaugeShowsTheCoreView) {
  struct Case {
    GaugeView view;
    int position;
    int maximum;
  };
  // The cases run in this order on one gauge, so each starts from what the one before left: the
  // third has to clear the second's red, and the last shrinks the maximum from 100 to 18.
  const Case cases[] = {
      {{true, 5, 10, false}, 5, 10},
      {{true, 30, 10, true}, 10, 10},  // beyond the maximum: full
      {{false, 0, 100, false}, 0, 100},
      {{true, 16, 18, false}, 16, 18},  // after a smaller maximum, the whole view still shows
  };
  // Channels count from 1 and GaugeBars from 0, so index 3 is channel 4.
  Gauge* gauge = Window().GaugeBars[3];
  for (const Case& c : cases) {
    Shell().GaugeChanged(4, c.view);
    EXPECT_EQ(gauge->isEnabled(), c.view.enabled);
    EXPECT_EQ(gauge->isRed(), c.view.red);
    EXPECT_EQ(gauge->position(), c.position);
    EXPECT_EQ(gauge->maximum(), c.maximum);
  }
  // Other channels' gauges and numbers outside 1..8 change nothing.
  Shell().GaugeChanged(0, {true, 1, 1, true});
  // Both calls ask for red, so one that wrongly reached another channel's gauge would show in the
  // loop below.
  Shell().GaugeChanged(9, {true, 1, 1, true});
  for (std::size_t i = 0; i < Window().GaugeBars.size(); ++i) {
    if (i == 3) continue;
    EXPECT_FALSE(Window().GaugeBars[i]->isRed()) << i;
  }
}

// Qt emits textActivated for a user's choice but currentTextChanged for changes made by code too.
// Both spies at zero mean that the refill itself stays silent, and the core's chosen port stays
// empty.
TEST_F(QtShellTest, PortBoxIsRefilledWithoutTellingTheCore) {
  QComboBox* box = Window().ComboBoxCOM;
  QSignalSpy chosen(box, &QComboBox::textActivated);
  QSignalSpy changed(box, &QComboBox::currentTextChanged);
  Shell().PortBoxChanged({{"ttyUSB0", "COM5", "COM9"}, "COM9"});
  EXPECT_EQ(box->count(), 3);
  EXPECT_EQ(box->itemText(1), QStringLiteral("COM5"));
  EXPECT_EQ(box->currentText(), QStringLiteral("COM9"));
  // With no ports the text is not one of the items, yet the box must still show it.
  Shell().PortBoxChanged({{}, "No Device Availiable"});
  EXPECT_EQ(box->count(), 0);
  EXPECT_EQ(box->currentText(), QStringLiteral("No Device Availiable"));
  EXPECT_EQ(chosen.count(), 0);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(Window().Core().ChosenPortName(), "");
}

TEST_F(QtShellTest, OperatorChoiceIsStored) {
  Shell().PortBoxChanged({{"COM5", "COM9"}, "COM9"});
  // Emitting the signal by hand stands for the operator picking an entry, since setting the box
  // from code does not emit it.
  Window().ComboBoxCOM->textActivated(QStringLiteral("COM5"));
  EXPECT_EQ(Window().Core().ChosenPortName(), "COM5");
}

TEST_F(QtShellTest, InfoPanelAndPane) {
  Shell().InfoPanelChanged("Searching Devices............");
  EXPECT_EQ(Window().InfoPanel->text(), QStringLiteral("Searching Devices............"));
  // The pane shows the core's lines as the shell hears of them.
  GangCoreTestAccess::AddPlainLine(Window().Core(), "一");
  // An empty line still counts: the pane then holds the first text, a line break and nothing after
  // it.
  GangCoreTestAccess::AddPlainLine(Window().Core(), "");
  Window().InfoMemo->ShowPendingLines();
  EXPECT_EQ(Window().InfoMemo->toPlainText(), QStringLiteral("一\n"));
  Window().ClearInformation1->trigger();
  EXPECT_EQ(Window().InfoMemo->toPlainText(), QString());
}

struct BoxCase {
  BoxKind kind;
  QMessageBox::Icon icon;
};

TEST_F(QtShellTest, MessageBoxOpensAfterTheCallerReturnedAndReportsItsClosing) {
  const BoxCase cases[] = {{BoxKind::kInformation, QMessageBox::Information},
                           {BoxKind::kError, QMessageBox::Critical},
                           {BoxKind::kPlain, QMessageBox::NoIcon}};
  for (const BoxCase& c : cases) {
    int closed = 0;
    // The callback refers to a counter local to this pass of the loop, so the box has to be closed
    // before the pass ends.
    Shell().ShowMessageBox(c.kind, "Please load Object File!", [&closed] { ++closed; });
    EXPECT_EQ(OpenBox(), nullptr);  // not from inside the caller
    ASSERT_TRUE(QTest::qWaitFor([] { return OpenBox() != nullptr; }));
    QMessageBox* box = OpenBox();
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Velmir200MT ZorEZ Programmer"));
    EXPECT_EQ(box->text(), QStringLiteral("Please load Object File!"));
    EXPECT_EQ(box->icon(), c.icon);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    EXPECT_EQ(closed, 0);
    box->button(QMessageBox::Ok)->click();
    ASSERT_TRUE(QTest::qWaitFor([] { return OpenBox() == nullptr; }));
    EXPECT_EQ(closed, 1);
  }
}

// Two boxes asked for in one handler come up one after the other, in that order, as two
// modal calls would show them; each one's closing is reported before the next opens.
TEST_F(QtShellTest, BoxesComeUpOneAtATimeInOrder) {
  QStringList events;
  Shell().ShowMessageBox(BoxKind::kPlain, "Data size is out of Chip, Please Check......!",
                         [&events] { events << QStringLiteral("first closed"); });
  Shell().ShowMessageBox(BoxKind::kPlain, "File size is out of Chip, Please Check......!",
                         [&events] { events << QStringLiteral("second closed"); });
  for (const char* expected : {"Data size is out of Chip, Please Check......!",
                               "File size is out of Chip, Please Check......!"}) {
    ASSERT_TRUE(QTest::qWaitFor([] { return OpenBox() != nullptr; }));
    QTest::qWait(20);  // room for a second box, should one wrongly come up now
    int open = 0;
    // OpenBox returns a single box and could not reveal a second one, so the visible boxes are
    // counted among all top-level widgets.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (qobject_cast<QMessageBox*>(widget) != nullptr && widget->isVisible()) ++open;
    }
    EXPECT_EQ(open, 1);
    QMessageBox* box = OpenBox();
    EXPECT_EQ(box->text(), QString::fromUtf8(expected));
    box->button(QMessageBox::Ok)->click();
    // Waits for this very box to be deleted, which turns the QPointer null. Waiting for no open
    // box could miss the gap, as the second may come up right after the first.
    ASSERT_TRUE(QTest::qWaitFor([box = QPointer<QMessageBox>(box)] { return box.isNull(); }));
  }
  EXPECT_EQ(events, (QStringList{"first closed", "second closed"}));
}

}  // namespace
}  // namespace velmir::gang::ui
