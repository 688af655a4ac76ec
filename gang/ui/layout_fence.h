// A widget whose contents' layout stays inside it. Qt passes every re-layout of a child up to
// the window (a layout, once activated, always tells its widget's parent that its geometry may
// have changed), and on the way a tab widget repaints itself and all it holds. A view whose
// labels change text ten times a second would so repaint the whole window ten times a second.
// The fence holds the contents on a widget of its own, without a layout between the two, and
// passes a change on only when the contents' size hints really changed (its own size policy is the
// fence's).
#pragma once

#include <QSize>
#include <QWidget>

namespace velmir::gang::ui {

class LayoutFence : public QWidget {
  Q_OBJECT

 public:
  explicit LayoutFence(QWidget* parent = nullptr);

  // The widget to give the contents' layout to.
  QWidget* Contents() const { return contents_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* contents_;
  QSize hint_, minimumHint_;
};

}  // namespace velmir::gang::ui
