// One unit's tile in the production view: its state in words and a mark of its own shape
// (tick, cross, warning sign, ...) on a colour, its OK/NG counts and yield, its name and port.
// A failure stays marked (a thick red frame, the result text and the time) until the operator
// acknowledges it with a click on the tile or Space/Return while it has the focus; the tile
// goes on showing the unit's state meanwhile. A lost unit is striped dark grey with "LOST".
//
// The texts grow with the tile, so a maximised window shows them larger.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QString>

#include "gang/production/production_board.h"

namespace velmir::gang::ui {

class UnitTile : public QFrame {
  Q_OBJECT

 public:
  UnitTile(int channel, QWidget* parent = nullptr);

  int channel() const { return channel_; }
  // Shows the tile; a tile that has not changed is not drawn again.
  void Show(const ChannelTile& tile);

  // What the tile shows, as the operator reads it.
  QString stateText() const { return state_->text(); }
  QString countsText() const { return counts_->text(); }
  QString failureText() const { return failure_->isVisible() ? failure_->text() : QString(); }
  bool failureMarked() const { return marked_; }
  TileState state() const { return shown_.state; }

  QSize sizeHint() const override { return {200, 112}; }
  QSize minimumSizeHint() const override { return {100, 80}; }

 signals:
  // The operator acknowledged the marked failure.
  void acknowledged(int channel);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Acknowledge();
  void ScaleFonts();
  void FitLabel(QLabel* label);
  void SetText(QLabel* label, const QString& text);

  int channel_;
  QLabel* title_;    // "3  sim3  Velmir200-MT V14"
  QLabel* state_;    // "✔ PASSED"
  QLabel* step_;     // "main flash 40%"
  QLabel* counts_;   // "OK 120  NG 3  97.6%"
  QLabel* failure_;  // "✖ 12:31:05 Failed : Error=0x31!"
  ChannelTile shown_;
  bool marked_ = false;
  bool first_ = true;
};

}  // namespace velmir::gang::ui
