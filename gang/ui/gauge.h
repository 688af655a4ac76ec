// A horizontal progress gauge: a bar in the fore colour over a white background and the
// percentage done in its middle, after an optional label ("1: 45%"). A disabled gauge is
// drawn all in grey, so that it cannot be taken for a working one. The minimum is always 0.
// The position never leaves the range: setting it above the maximum stops it at the maximum
// (a full bar), and lowering the maximum below the position pulls the position down with it.
// Callers set the position first and the maximum second.
// A unit moves its gauge up to a thousand times a second in off-line production; the gauge
// takes every value at once but draws at most 20 pictures a second, which is all anyone sees.
#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QString>
#include <QWidget>

namespace velmir::gang::ui {

class Gauge : public QWidget {
  Q_OBJECT

 public:
  static inline const QColor kBlue{0, 0, 255};
  static inline const QColor kRed{255, 0, 0};

  explicit Gauge(QWidget* parent = nullptr);

  int position() const { return position_; }
  int maximum() const { return maximum_; }
  QColor foreColor() const { return foreColor_; }
  bool isRed() const { return foreColor_ == kRed; }
  // Whole percent done, 0 when the maximum is 0.
  int percentDone() const;
  QString label() const { return label_; }
  // What the gauge shows in its middle: "45%", or "1: 45%" with the label "1".
  QString text() const;

  void setPosition(int position);
  void setMaximum(int maximum);
  void setForeColor(const QColor& color);
  void setRed(bool red) { setForeColor(red ? kRed : kBlue); }
  void setLabel(const QString& label);

  // As high as a line of the widget's font: the text inside is drawn to the gauge's height.
  QSize sizeHint() const override { return {200, fontMetrics().height()}; }
  QSize minimumSizeHint() const override { return {40, fontMetrics().height()}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  static constexpr qint64 kFrameMs = 50;
  void Repaint();

  int position_ = 0;
  int maximum_ = 100;
  QColor foreColor_ = kBlue;
  QString label_;
  QElapsedTimer painted_;  // since the last picture
  bool repaintDue_ = false;
};

}  // namespace velmir::gang::ui
