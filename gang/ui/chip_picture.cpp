/*
 * Paints a chip package on a transparent square: pins first, then the shaded body, the pin-1 mark
 * and, when there is room, the letters. Measures are in sixteenths of the side, so the picture
 * scales with the size asked for.
 */
#include "gang/ui/chip_picture.h"

#include <QLinearGradient>
#include <QPainter>

namespace velmir::gang::ui {

QPixmap DrawChipPicture(int size) {
  QPixmap pixmap(size, size);
  // A new pixmap's contents are undefined until filled.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);

  // At size 64 a unit is 4 pixels and the body runs from 12 to 52.
  const double unit = size / 16.0;
  const QRectF body(3 * unit, 3 * unit, 10 * unit, 10 * unit);

  // Four pins on each side.
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(192, 192, 200));
  for (int i = 0; i < 4; ++i) {
    // Pins start 1.25, 3.5, 5.75 and 8 units along a side; the last ends at 9.1 of 10. Their
    // length of 2.4 fits the 3-unit margin.
    const double along = body.top() + (1.25 + 2.25 * i) * unit;
    const double pinLength = 2.4 * unit;
    const double pinWidth = 1.1 * unit;
    painter.drawRect(QRectF(body.left() - pinLength, along, pinLength, pinWidth));
    painter.drawRect(QRectF(body.right(), along, pinLength, pinWidth));
    const double across = body.left() + (1.25 + 2.25 * i) * unit;
    painter.drawRect(QRectF(across, body.top() - pinLength, pinWidth, pinLength));
    painter.drawRect(QRectF(across, body.bottom(), pinWidth, pinLength));
  }

  QLinearGradient shade(body.topLeft(), body.bottomRight());
  shade.setColorAt(0, QColor(60, 70, 90));
  shade.setColorAt(1, QColor(20, 24, 34));
  painter.setBrush(shade);
  painter.setPen(QPen(QColor(10, 10, 20), unit * 0.3));
  painter.drawRoundedRect(body, unit * 0.6, unit * 0.6);

  // The pin-1 mark and the series letters.
  painter.setBrush(QColor(220, 220, 230));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(QPointF(body.left() + 1.6 * unit, body.top() + 1.6 * unit), 0.7 * unit,
                      0.7 * unit);
  // At 32 pixels the letters are 7 pixels high (3.6 × 2, cut to a whole number); smaller pictures
  // go without them.
  if (size >= 32) {
    QFont font;
    font.setBold(true);
    font.setPixelSize(static_cast<int>(3.6 * unit));
    painter.setFont(font);
    painter.setPen(QColor(0, 160, 255));
    painter.drawText(body, Qt::AlignCenter, QStringLiteral("MT"));
  }
  return pixmap;
}

}  // namespace velmir::gang::ui
