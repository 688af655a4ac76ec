// The main window on a 1280x1024 screen at QT_SCALE_FACTOR=1.5 (the test's environment): the
// screen holds 853x682 of the window's own pixels, less than the window's first size. The
// window must start on the screen, and every control must be reachable: each one the Tab key
// reaches lies on the screen when it has the focus, and each one it does not reach (a disabled
// field) can be scrolled into sight.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <set>

#include "tests/gang/ui/ui_rig.h"

namespace velmir::gang::ui {
namespace {

bool IsControl(const QWidget* w) {
  return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
         qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QComboBox*>(w) ||
         w->inherits("velmir::gang::ui::UnitTile") ||
         (w->inherits("QAbstractScrollArea") && w->focusPolicy() != Qt::NoFocus);
}

QRect OnScreen(const QWidget* w) {
  return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

// The part of the window's contents in sight: the scroll area's viewport.
QRect Sight(const MainWindow& window) {
  const auto* scroll = window.findChild<const QScrollArea*>(QStringLiteral("CentralScroll"));
  return scroll != nullptr ? OnScreen(scroll->viewport()) : QRect();
}

TEST(SmallScreen, EveryControlOfTheMainWindowCanBeReached) {
  ASSERT_DOUBLE_EQ(qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(), 1.5)
      << "runs with QT_SCALE_FACTOR=1.5";
  WindowRig rig;
  MainWindow& window = *rig.window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QRect screen = window.screen()->availableGeometry();
  ASSERT_LT(screen.height(), 693) << "the screen is smaller than the window";

  EXPECT_TRUE(screen.contains(window.frameGeometry()))
      << "frame " << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
      << window.frameGeometry().width() << "x" << window.frameGeometry().height();
  EXPECT_TRUE(screen.contains(OnScreen(window.menuBar())));

  // Tab through the whole chain, as the operator would, from the first tool-bar button.
  window.SpdBtnExit->setFocus(Qt::TabFocusReason);
  std::set<QWidget*> reached;
  for (int i = 0; i < 200; ++i) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    if (!reached.insert(focus).second) break;
    QTest::qWait(1);  // the scroll area follows the focus
    EXPECT_TRUE(screen.contains(OnScreen(focus)) && Sight(window).contains(OnScreen(focus)))
        << focus->metaObject()->className() << " " << focus->objectName().toStdString() << " at "
        << OnScreen(focus).y() << " of " << screen.height();
    QTest::keyClick(focus, Qt::Key_Tab);
  }
  EXPECT_GT(reached.size(), 20U);
  EXPECT_TRUE(reached.count(window.ProductionPane->Tile(8)) == 1);

  // What Tab passes over can be scrolled into sight.
  auto* scroll = window.findChild<QScrollArea*>(QStringLiteral("CentralScroll"));
  ASSERT_NE(scroll, nullptr);
  int controls = 0;
  for (QWidget* w : window.ViewPageCtrl->currentWidget()->findChildren<QWidget*>()) {
    if (!w->isVisible() || !IsControl(w) || reached.count(w) != 0) continue;
    ++controls;
    scroll->ensureWidgetVisible(w, 0, 0);
    QTest::qWait(1);
    EXPECT_TRUE(screen.contains(OnScreen(w)) && Sight(window).contains(OnScreen(w)))
        << w->metaObject()->className() << " " << w->objectName().toStdString();
  }
  EXPECT_GT(controls, 0);
}

}  // namespace
}  // namespace velmir::gang::ui
