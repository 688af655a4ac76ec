#include "gang/ui/line_pane.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>
#include <utility>

namespace velmir::gang::ui {

LinePane::LinePane(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  // Nobody edits the pane: an undo history would only hold every line a second time.
  document()->setUndoRedoEnabled(false);
  showTimer_.setSingleShot(true);
  showTimer_.setInterval(kShowEveryMs);
  connect(&showTimer_, &QTimer::timeout, this, &LinePane::ShowPendingLines);
  note_ = new QLabel(this);
  note_->setObjectName(QStringLiteral("OlderLinesNote"));
  note_->setAutoFillBackground(true);
  note_->setFrameShape(QFrame::StyledPanel);
  note_->setMargin(2);
  note_->hide();
  hint_ = new QToolButton(this);
  hint_->setObjectName(QStringLiteral("NewLinesHint"));
  hint_->setText(QStringLiteral("new lines below"));
  hint_->setAccessibleName(QStringLiteral("new lines below"));
  hint_->setToolTip(QStringLiteral("Show the newest line"));
  hint_->setArrowType(Qt::DownArrow);
  hint_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  hint_->setFocusPolicy(Qt::NoFocus);
  hint_->setCursor(Qt::PointingHandCursor);
  hint_->hide();
  connect(hint_, &QToolButton::clicked, this, &LinePane::FollowNewLines);
  // Any scrolling that is not our own is the operator's: the wheel, the keys, the bar. A page
  // step on the bar moves the text without a valueChanged, so every action on the bar is
  // looked at again once it has been carried out.
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &LinePane::ScrolledTo);
  connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] {
    QMetaObject::invokeMethod(
        this, [this] { ScrolledTo(verticalScrollBar()->value()); }, Qt::QueuedConnection);
  });
  // The range grows when the new lines are laid out, which a hidden pane may do late.
  connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
    if (following_) ScrollToEnd();
  });
}

void LinePane::AppendLine(const QString& line) {
  pending_.append(line);
  if (!showTimer_.isActive()) showTimer_.start();
}

void LinePane::ShowPendingLines() {
  showTimer_.stop();
  if (pending_.isEmpty()) return;
  QScrollBar* bar = verticalScrollBar();
  const int reading = bar->value();
  scrolling_ = true;
  QTextCursor end(document());
  end.movePosition(QTextCursor::End);
  end.beginEditBlock();
  bool first = document()->isEmpty();
  for (const QString& line : std::as_const(pending_)) {
    if (!first) end.insertBlock();
    end.insertText(line);
    first = false;
  }
  end.endEditBlock();
  pending_.clear();
  TrimToTail();
  // An operator who scrolled up keeps the lines being read.
  if (!following_) bar->setValue(reading);
  scrolling_ = false;
  if (following_) {
    // The caret goes along (unless the operator is selecting), so that whatever brings the
    // caret into view, a click or the focus coming back, shows the end too.
    if (!textCursor().hasSelection()) moveCursor(QTextCursor::End);
    ScrollToEnd();
  } else {
    unseenLines_ = true;
    PlaceHint();
  }
}

// The oldest lines go a tenth of the tail at a time: each time the first line goes, the text
// edit measures every line left, so one line at a time would cost the whole tail per line.
void LinePane::TrimToTail() {
  const int step = std::max(1, tail_ / 10);
  const int surplus = blockCount() - tail_;
  if (surplus < step) return;
  // By position: moving a cursor block by block would lay every block out on the way.
  QTextCursor oldest(document());
  oldest.setPosition(document()->findBlockByNumber(surplus).position(), QTextCursor::KeepAnchor);
  oldest.removeSelectedText();
#if defined(__GLIBC__)
  // The lines that went leave their memory scattered among the lines that stay; without this
  // the C library keeps it from the system, and a shift's resident memory wanders upwards
  // (about 120 MB more after two million lines).
  ::malloc_trim(0);
#endif
  const bool firstDrop = dropped_ == 0;
  dropped_ += surplus;
  if (firstDrop) PlaceNote();
}

void LinePane::ClearLines() {
  pending_.clear();
  clear();
  dropped_ = 0;
  PlaceNote();
  FollowNewLines();
}

void LinePane::SetTailLines(int lines) {
  tail_ = std::max(1, lines);
  ShowPendingLines();
  TrimToTail();
}

void LinePane::FollowNewLines() {
  following_ = true;
  unseenLines_ = false;
  ScrollToEnd();
  PlaceHint();
}

void LinePane::ScrollToEnd() {
  scrolling_ = true;
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(bar->maximum());
  scrolling_ = false;
}

void LinePane::ScrolledTo(int value) {
  if (scrolling_) return;
  // Still at the end, or back there: following; anywhere above it: reading.
  following_ = value >= verticalScrollBar()->maximum();
  if (following_) unseenLines_ = false;
  PlaceHint();
}

// Showing and resizing scroll on their own (to the caret, or to keep the top line); neither
// is the operator's doing.
void LinePane::showEvent(QShowEvent* event) {
  scrolling_ = true;
  QPlainTextEdit::showEvent(event);
  scrolling_ = false;
  if (following_) ScrollToEnd();
}

void LinePane::resizeEvent(QResizeEvent* event) {
  scrolling_ = true;
  QPlainTextEdit::resizeEvent(event);
  scrolling_ = false;
  if (following_) ScrollToEnd();
  PlaceHint();
  PlaceNote();
}

void LinePane::PlaceNote() {
  if (dropped_ == 0) {
    note_->hide();
    return;
  }
  const QString text = QStringLiteral(
                           "Showing the newest %L1 lines; older lines are kept for Copy "
                           "Information and the log files")
                           .arg(tail_);
  note_->setText(text);
  note_->setAccessibleName(text);
  note_->adjustSize();
  const QRect area = viewport()->geometry();
  note_->move(area.left() + 4, area.top() + 4);
  note_->raise();
  note_->show();
}

void LinePane::PlaceHint() {
  const bool show = !following_ && unseenLines_;
  if (show) {
    hint_->adjustSize();
    const QRect area = viewport()->geometry();
    hint_->move(area.right() - hint_->width() - 4, area.bottom() - hint_->height() - 4);
    hint_->raise();
  }
  hint_->setVisible(show);
}

}  // namespace velmir::gang::ui
