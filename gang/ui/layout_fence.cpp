#include "gang/ui/layout_fence.h"

#include <QEvent>
#include <QLayout>

namespace velmir::gang::ui {

LayoutFence::LayoutFence(QWidget* parent) : QWidget(parent), contents_(new QWidget(this)) {
  contents_->setObjectName(QStringLiteral("FenceContents"));
  hint_ = contents_->sizeHint();
  minimumHint_ = contents_->minimumSizeHint();
}

QSize LayoutFence::sizeHint() const {
  return contents_->sizeHint();
}

QSize LayoutFence::minimumSizeHint() const {
  return contents_->minimumSizeHint();
}

bool LayoutFence::event(QEvent* event) {
  // The contents tell their parent after each of their re-layouts; without a layout here the
  // notice comes as this event, and goes no further unless what a layout above reads changed.
  if (event->type() == QEvent::LayoutRequest) {
    const QSize hint = contents_->sizeHint();
    const QSize minimumHint = contents_->minimumSizeHint();
    if (hint != hint_ || minimumHint != minimumHint_) {
      hint_ = hint;
      minimumHint_ = minimumHint;
      updateGeometry();
    }
    return true;
  }
  return QWidget::event(event);
}

void LayoutFence::resizeEvent(QResizeEvent* event) {
  contents_->setGeometry(rect());
  // Laid out at once, not at the next turn of the event loop: a window shown (or a picture
  // taken) in between would show the contents at their old places, cut at the new size.
  if (QLayout* layout = contents_->layout()) layout->activate();
  QWidget::resizeEvent(event);
}

}  // namespace velmir::gang::ui
