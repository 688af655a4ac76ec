// The main window fits what it holds with the fonts it is given. Run with the fonts of the
// machine and with an application font 25 % larger (see CMakeLists.txt):
// at its first size the window is at least its prescribed size, grows to its contents' needs
// while the screen has room, and every gauge, tile and control of the chip page lies whole in
// the part of the contents in sight, at no less than the height it asks for.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "tests/gang/ui/ui_rig.h"

namespace velmir::gang::ui {
namespace {

QRect InWindow(const QWidget* w, const QWidget* window) {
  return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

std::string Describe(const QWidget* w, const QRect& at) {
  return std::string(w->metaObject()->className()) + " " + w->objectName().toStdString() + " at " +
         std::to_string(at.x()) + "," + std::to_string(at.y()) + " " + std::to_string(at.width()) +
         "x" + std::to_string(at.height());
}

bool IsControl(const QWidget* w) {
  return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
         qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QComboBox*>(w);
}

TEST(MainWindowFit, EveryGaugeTileAndControlIsWholeInSight) {
  WindowRig rig;
  MainWindow& window = *rig.window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QTest::qWait(1);  // the layouts settle

  const QRect screen = window.screen()->availableGeometry();
  EXPECT_TRUE(screen.contains(window.frameGeometry()));
  EXPECT_GE(window.width(), 952);
  EXPECT_GE(window.height(), 693);

  const auto* scroll = window.findChild<const QScrollArea*>(QStringLiteral("CentralScroll"));
  ASSERT_NE(scroll, nullptr);
  // This screen holds the window at its contents' size: nothing has to scroll.
  EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
  const QRect sight = InWindow(scroll->viewport(), &window);

  std::vector<const QWidget*> shown;
  for (const Gauge* gauge : window.GaugeBars) shown.push_back(gauge);
  for (int n = 1; n <= kChannelCount; ++n) shown.push_back(window.ProductionPane->Tile(n));
  for (const QWidget* w : window.TabSheetChip->findChildren<QWidget*>()) {
    if (IsControl(w) && w->isVisible() && !qobject_cast<const QAbstractSpinBox*>(w->parent()) &&
        !qobject_cast<const QComboBox*>(w->parent())) {
      shown.push_back(w);
    }
  }
  for (QWidget* w : window.Panel1->findChildren<QWidget*>()) shown.push_back(w);
  shown.push_back(window.ProductEditX);
  shown.push_back(window.InfoPanel);
  ASSERT_GT(shown.size(), 40U);
  for (const QWidget* w : shown) {
    const QRect at = InWindow(w, &window);
    EXPECT_TRUE(w->isVisible()) << Describe(w, at);
    EXPECT_TRUE(sight.contains(at)) << Describe(w, at) << " outside " << Describe(scroll, sight);
    // Never squeezed below what its text needs.
    EXPECT_GE(w->height(), w->minimumSizeHint().height()) << Describe(w, at);
    EXPECT_GE(w->width(), w->minimumSizeHint().width()) << Describe(w, at);
  }
  // The gauges and the tool bar's buttons show their text at the height they ask for.
  for (const Gauge* gauge : window.GaugeBars) {
    EXPECT_GE(gauge->height(), gauge->sizeHint().height()) << Describe(gauge, gauge->geometry());
  }
  for (const QWidget* w : window.Panel1->findChildren<QAbstractButton*>()) {
    EXPECT_GE(w->height(), w->sizeHint().height()) << Describe(w, w->geometry());
    EXPECT_GE(w->width(), w->sizeHint().width()) << Describe(w, w->geometry());
  }
}

}  // namespace
}  // namespace velmir::gang::ui
