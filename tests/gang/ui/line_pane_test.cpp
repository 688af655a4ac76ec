// The information pane keeps the newest line in view: while shown or hidden, after a click
// in it, and across page changes; it stays put only when the operator scrolled up to read.
#include "gang/ui/line_pane.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include "tests/gang/ui/ui_rig.h"
#include "tests/support/gang_core_access.h"

namespace velmir::gang::ui {
namespace {

// The number of the line shown at the bottom of the pane.
int BottomLine(const LinePane& pane) {
  const QWidget* view = pane.viewport();
  return pane.LineAt(QPoint(4, view->height() - 4));
}

int LastLine(const LinePane& pane) {
  return pane.blockCount() - 1;
}

// Adds the lines and shows them, as the pane's timer does kShowEveryMs later.
void AddLines(LinePane& pane, int count) {
  const int first = pane.blockCount();
  for (int i = 0; i < count; ++i) pane.AppendLine(QStringLiteral("line %1").arg(first + i));
  pane.ShowPendingLines();
}

class PaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pane.resize(300, 120);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
  }
  LinePane pane;
};

// Lines added in a burst are shown together once the pane's timer fires, not one by one; the
// event loop runs in between.
TEST_F(PaneTest, ShowsLinesTogetherOnItsTimer) {
  for (int i = 0; i < 30; ++i) pane.AppendLine(QStringLiteral("line %1").arg(i));
  QApplication::processEvents();
  EXPECT_EQ(pane.blockCount(), 0) << "shown before the timer fired";
  ASSERT_TRUE(QTest::qWaitFor([&] { return pane.blockCount() == 30; }, 1000));
  EXPECT_EQ(pane.LineText(29), QStringLiteral("line 29"));
  QApplication::processEvents();
  EXPECT_EQ(BottomLine(pane), LastLine(pane));
}

TEST_F(PaneTest, ShowsTheNewestLine) {
  AddLines(pane, 60);
  QApplication::processEvents();
  EXPECT_EQ(BottomLine(pane), LastLine(pane));
  EXPECT_TRUE(pane.IsFollowing());
  EXPECT_FALSE(pane.NewLinesHint()->isVisible());
}

TEST_F(PaneTest, LinesAddedWhileHiddenShowOnceShown) {
  AddLines(pane, 30);
  pane.hide();
  AddLines(pane, 40);
  pane.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
  QApplication::processEvents();
  EXPECT_EQ(BottomLine(pane), LastLine(pane));
}

TEST_F(PaneTest, AClickInThePaneDoesNotStopIt) {
  AddLines(pane, 40);
  QTest::mouseClick(pane.viewport(), Qt::LeftButton, {}, QPoint(20, 10));
  pane.hide();
  AddLines(pane, 40);
  pane.show();
  pane.setFocus();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
  QApplication::processEvents();
  EXPECT_EQ(BottomLine(pane), LastLine(pane));
}

TEST_F(PaneTest, ReadingOlderLinesStopsItUntilTheEndIsReachedAgain) {
  AddLines(pane, 60);
  QScrollBar* bar = pane.verticalScrollBar();
  // The operator clicks the bar above its handle: a page up.
  QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() / 3));
  QApplication::processEvents();
  const int reading = bar->value();
  ASSERT_LT(reading, bar->maximum());
  EXPECT_FALSE(pane.IsFollowing());
  EXPECT_FALSE(pane.NewLinesHint()->isVisible()) << "nothing new yet";

  AddLines(pane, 5);
  EXPECT_EQ(bar->value(), reading);
  EXPECT_TRUE(pane.NewLinesHint()->isVisible());
  EXPECT_EQ(pane.NewLinesHint()->text(), QStringLiteral("new lines below"));

  bar->triggerAction(QAbstractSlider::SliderToMaximum);
  QApplication::processEvents();
  EXPECT_TRUE(pane.IsFollowing());
  EXPECT_FALSE(pane.NewLinesHint()->isVisible());
  AddLines(pane, 5);
  QApplication::processEvents();
  EXPECT_EQ(BottomLine(pane), LastLine(pane));
}

TEST_F(PaneTest, AWheelTurnUpStopsIt) {
  AddLines(pane, 60);
  QWheelEvent up(QPointF(20, 20), pane.viewport()->mapToGlobal(QPointF(20, 20)), QPoint(),
                 QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(pane.viewport(), &up);
  QApplication::processEvents();
  EXPECT_FALSE(pane.IsFollowing());
  AddLines(pane, 2);
  EXPECT_TRUE(pane.NewLinesHint()->isVisible());
  EXPECT_LT(BottomLine(pane), LastLine(pane));
}

TEST_F(PaneTest, TheHintBringsTheNewestLine) {
  AddLines(pane, 60);
  pane.verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
  QApplication::processEvents();
  AddLines(pane, 3);
  ASSERT_TRUE(pane.NewLinesHint()->isVisible());
  QTest::mouseClick(pane.NewLinesHint(), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_TRUE(pane.IsFollowing());
  EXPECT_FALSE(pane.NewLinesHint()->isVisible());
  EXPECT_EQ(BottomLine(pane), LastLine(pane));
}

// Selecting is by whole lines, through the keys and the mouse; the copy key copies the
// selected lines, and moving to the top stops the pane following.
TEST_F(PaneTest, SelectsWholeLinesAndCopiesThem) {
  AddLines(pane, 40);
  pane.setFocus();
  QTest::keyClick(&pane, Qt::Key_Home);
  EXPECT_FALSE(pane.IsFollowing());
  EXPECT_EQ(pane.CurrentLine(), 0);
  EXPECT_FALSE(pane.HasSelection());
  QTest::keyClick(&pane, Qt::Key_Down, Qt::ShiftModifier);
  QTest::keyClick(&pane, Qt::Key_Down, Qt::ShiftModifier);
  ASSERT_TRUE(pane.HasSelection());
  QTest::keySequence(&pane, QKeySequence::Copy);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("line 0\nline 1\nline 2"));

  // A click on a line makes it current and drops the selection; a shifted click selects
  // up to it.
  const int rowHeight = pane.fontMetrics().lineSpacing();
  QTest::mouseClick(pane.viewport(), Qt::LeftButton, {}, QPoint(20, rowHeight / 2));
  EXPECT_FALSE(pane.HasSelection());
  EXPECT_EQ(pane.CurrentLine(), 0);
  QTest::mouseClick(pane.viewport(), Qt::LeftButton, Qt::ShiftModifier,
                    QPoint(20, rowHeight * 3 + rowHeight / 2));
  EXPECT_EQ(pane.SelectedText(), QStringLiteral("line 0\nline 1\nline 2\nline 3"));

  QTest::keySequence(&pane, QKeySequence::SelectAll);
  QTest::keySequence(&pane, QKeySequence::Copy);
  EXPECT_EQ(QApplication::clipboard()->text(), pane.toPlainText());
  EXPECT_EQ(pane.toPlainText().count(QLatin1Char('\n')), 39);

  QTest::keyClick(&pane, Qt::Key_End);
  EXPECT_TRUE(pane.IsFollowing());
  EXPECT_EQ(BottomLine(pane), LastLine(pane));
}

// Beyond its tail the pane lets the oldest lines go, a tenth of the tail at a time, and says
// so once; clearing starts afresh.
TEST_F(PaneTest, ShowsABoundedTailWithANote) {
  pane.SetTailLines(50);  // lines go five at a time
  auto addOneByOne = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      pane.AppendLine(QStringLiteral("line %1").arg(i));
      pane.ShowPendingLines();
    }
  };
  addOneByOne(0, 54);
  EXPECT_EQ(pane.blockCount(), 54);
  EXPECT_EQ(pane.DroppedLines(), 0);
  EXPECT_FALSE(pane.OlderLinesNote()->isVisible());

  addOneByOne(54, 55);
  EXPECT_EQ(pane.blockCount(), 50);
  EXPECT_EQ(pane.LineText(0), QStringLiteral("line 5"));
  EXPECT_EQ(pane.DroppedLines(), 5);
  EXPECT_TRUE(pane.OlderLinesNote()->isVisible());
  EXPECT_TRUE(
      pane.OlderLinesNote()->text().startsWith(QStringLiteral("Showing the newest 50 lines")));

  addOneByOne(55, 79);
  EXPECT_EQ(pane.blockCount(), 54);
  addOneByOne(79, 80);
  EXPECT_EQ(pane.blockCount(), 50);
  EXPECT_EQ(pane.LineText(0), QStringLiteral("line 30"));
  EXPECT_EQ(pane.LineText(LastLine(pane)), QStringLiteral("line 79"));
  EXPECT_EQ(pane.DroppedLines(), 30);

  pane.ClearLines();
  EXPECT_FALSE(pane.OlderLinesNote()->isVisible());
  pane.AppendLine(QStringLiteral("again"));
  pane.ShowPendingLines();
  EXPECT_EQ(pane.DroppedLines(), 0);
  EXPECT_EQ(pane.toPlainText(), QStringLiteral("again"));

  // A burst far beyond the tail is cut to the tail in one go.
  pane.ClearLines();
  for (int i = 0; i < 120; ++i) pane.AppendLine(QStringLiteral("line %1").arg(i));
  pane.ShowPendingLines();
  EXPECT_EQ(pane.blockCount(), 50);
  EXPECT_EQ(pane.LineText(0), QStringLiteral("line 70"));
  EXPECT_EQ(pane.DroppedLines(), 70);
}

// In the window: lines that arrive while another page is open are in view on coming back,
// as are device lines; "Copy Information" copies without selecting.
TEST(InfoMemo, FollowsAcrossPagesAndCopiesWithoutSelecting) {
  WindowRig rig;
  MainWindow& window = *rig.window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  GangCore& core = window.Core();
  // The pane's timer has shown the lines up to the one ending with last.
  auto shown = [&](const char* last) {
    return QTest::qWaitFor(
        [&] {
          const LinePane& memo = *window.InfoMemo;
          return memo.LineText(LastLine(memo)).endsWith(last);
        },
        2000);
  };
  for (int i = 0; i < 50; ++i) GangCoreTestAccess::AddInfoLine(core, "line " + std::to_string(i));
  ASSERT_TRUE(shown(" line 49"));
  QTest::mouseClick(window.InfoMemo->viewport(), Qt::LeftButton, {}, QPoint(30, 20));

  window.ViewPageCtrl->setCurrentWidget(window.TabSheetFlash);
  for (int i = 0; i < 20; ++i)
    GangCoreTestAccess::AddInfoLine(core, "while away " + std::to_string(i));
  GangCoreTestAccess::AddDeviceLine(core, 2, "Operation Success!");
  ASSERT_TRUE(shown("Operation Success!"));
  window.ViewPageCtrl->setCurrentWidget(window.TabSheetChip);
  QApplication::processEvents();
  EXPECT_EQ(BottomLine(*window.InfoMemo), LastLine(*window.InfoMemo));
  EXPECT_TRUE(
      window.InfoMemo->LineText(window.InfoMemo->CurrentLine()).endsWith("Operation Success!"));

  window.CopyInformation1->trigger();
  EXPECT_TRUE(QApplication::clipboard()->text().endsWith(QStringLiteral("Operation Success!")));
  EXPECT_FALSE(window.InfoMemo->HasSelection());
}

// "Copy Information" copies every line the core keeps, also those the pane no longer shows.
TEST(InfoMemo, CopiesLinesBeyondTheTail) {
  WindowRig rig;
  MainWindow& window = *rig.window;
  window.InfoMemo->SetTailLines(10);
  GangCore& core = window.Core();
  for (int i = 0; i < 30; ++i) GangCoreTestAccess::AddInfoLine(core, "line " + std::to_string(i));
  window.InfoMemo->ShowPendingLines();
  ASSERT_EQ(window.InfoMemo->blockCount(), 10);

  window.CopyInformation1->trigger();
  const QStringList copied = QApplication::clipboard()->text().split(QLatin1Char('\n'));
  ASSERT_EQ(copied.size(), static_cast<qsizetype>(core.PaneLines().LineCount()));
  for (qsizetype i = 0; i < copied.size(); ++i) {
    EXPECT_EQ(copied[i].toStdString(), core.PaneLines().Line(static_cast<std::size_t>(i)));
  }
  EXPECT_TRUE(copied.back().endsWith(QStringLiteral(" line 29")));
}

}  // namespace
}  // namespace velmir::gang::ui
