/*
 * Holds a position, a maximum, a colour and a label and paints them as a bar with text. A setter
 * stores a changed value at once and calls Repaint, which decides when to draw; an unchanged value
 * causes no drawing. paintEvent restarts the clock that Repaint reads.
 */
#include "gang/ui/gauge.h"

#include <QPainter>
#include <QTimer>
#include <algorithm>

namespace velmir::gang::ui {

Gauge::Gauge(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Every pixel is drawn here: what lies below need not be drawn first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

// With the last picture 12 ms old, a timer is set for the remaining 38 ms; changes until then
// return at the first line, and the picture shows the newest values. Before the first picture the
// clock is invalid and counts as a full frame. Having this as context drops the timer if the gauge
// is destroyed.
void Gauge::Repaint() {
  if (repaintDue_) return;
  const qint64 since = painted_.isValid() ? painted_.elapsed() : kFrameMs;
  if (since >= kFrameMs) {
    update();
    return;
  }
  repaintDue_ = true;
  QTimer::singleShot(static_cast<int>(kFrameMs - since), this, [this] {
    repaintDue_ = false;
    update();
  });
}

int Gauge::percentDone() const {
  if (maximum_ <= 0) return 0;
  // Widened first, as position times 100 can overflow an int. The division rounds down: 999 of
  // 1000 gives 99, so 100 appears only when full.
  return static_cast<int>(static_cast<long long>(position_) * 100 / maximum_);
}

QString Gauge::text() const {
  const QString percent = QStringLiteral("%1%").arg(percentDone());
  return label_.isEmpty() ? percent : label_ + QStringLiteral(": ") + percent;
}

void Gauge::setLabel(const QString& label) {
  if (label == label_) return;
  label_ = label;
  Repaint();
}

void Gauge::setPosition(int position) {
  // Clamps to the maximum now in force: at 100, a position of 500 is kept as 100, and raising the
  // maximum later does not bring 500 back.
  position = std::clamp(position, 0, maximum_);
  if (position == position_) return;
  position_ = position;
  Repaint();
}

void Gauge::setMaximum(int maximum) {
  maximum = std::max(maximum, 0);
  if (maximum == maximum_) return;
  maximum_ = maximum;
  position_ = std::min(position_, maximum_);
  Repaint();
}

void Gauge::setForeColor(const QColor& color) {
  if (color == foreColor_) return;
  foreColor_ = color;
  Repaint();
}

void Gauge::paintEvent(QPaintEvent* /*event*/) {
  painted_.start();
  QPainter painter(this);
  const QRect outer = rect();
  painter.setPen(palette().color(QPalette::Dark));
  // A one-pixel pen draws a rectangle one pixel wider and higher than its size, hence the -1.
  painter.drawRect(outer.adjusted(0, 0, -1, -1));

  const QRect inner = outer.adjusted(1, 1, -1, -1);
  const QColor back = isEnabled() ? QColor(Qt::white) : palette().color(QPalette::Window);
  const QColor fore = isEnabled() ? foreColor_ : palette().color(QPalette::Disabled, QPalette::Mid);
  painter.fillRect(inner, back);

  // An inner width of 198 at position 45 of 100 gives 89 pixels.
  const int filled =
      maximum_ > 0 ? static_cast<int>(static_cast<long long>(inner.width()) * position_ / maximum_)
                   : 0;
  const QRect bar(inner.left(), inner.top(), filled, inner.height());
  painter.fillRect(bar, fore);

  // The text is drawn twice, each time clipped to one side of the bar's end, so that it
  // stays readable on both colours.
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(std::max(8, inner.height() - 2));
  painter.setFont(font);
  const QString text = this->text();
  painter.setClipRect(bar);
  painter.setPen(back);
  painter.drawText(inner, Qt::AlignCenter, text);
  // right() is the bar's last pixel, so the rest starts one further on. For an empty bar right()
  // is left() - 1, and the clip covers the whole inside.
  painter.setClipRect(QRect(bar.right() + 1, inner.top(), inner.width() - filled, inner.height()));
  painter.setPen(fore);
  painter.drawText(inner, Qt::AlignCenter, text);
}

}  // namespace velmir::gang::ui
