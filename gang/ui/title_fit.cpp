/*
 * Measures a caption in an enlarged bold copy of the application font, adds a fixed allowance for
 * the rest of the title bar, and applies the sum as a minimum width or, in a message box, as a
 * spacer.
 */
#include "gang/ui/title_fit.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>
#include <algorithm>
#include <cmath>

namespace velmir::gang::ui {
namespace {

// The icon on the left, minimise, maximise and close on the right, and the bar's margins.
constexpr int kTitleBarExtras = 150;

}  // namespace

int TitleFitWidth(const QString& caption) {
  QFont font = QApplication::font();
  font.setBold(true);
  if (font.pointSizeF() > 0) {
    font.setPointSizeF(font.pointSizeF() * 1.1);
  } else {
    // A font sized in pixels reports -1 points, so its pixel size is scaled instead.
    font.setPixelSize(static_cast<int>(std::lround(font.pixelSize() * 1.1)));
  }
  return QFontMetrics(font).horizontalAdvance(caption) + kTitleBarExtras;
}

void FitTitle(QWidget& window) {
  const int width = TitleFitWidth(window.windowTitle());
  if (window.minimumWidth() >= width) return;
  // Raised first, so that the minimum does not exceed the maximum.
  if (window.maximumWidth() < width) window.setMaximumWidth(width);
  window.setMinimumWidth(width);
}

void FitTitle(QMessageBox& box) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (grid == nullptr) return;
  // Zero height, on a new last row across all columns.
  grid->addItem(new QSpacerItem(TitleFitWidth(box.windowTitle()), 0, QSizePolicy::Minimum,
                                QSizePolicy::Minimum),
                grid->rowCount(), 0, 1, grid->columnCount());
}

}  // namespace velmir::gang::ui
