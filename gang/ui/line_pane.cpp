/*
 * Shows the tail of a line store as text painted on demand. New lines only start a timer; when it
 * fires, ShowPendingLines() takes in the store's count, drops old lines from view, sets the scroll
 * range and then either scrolls to the end or shows the hint. first_, shownEnd_, current_ and
 * anchor_ are store indexes, while the public line numbers and the vertical bar count from first_.
 * The scrolling_ flag marks the pane's own moves of the bar, so that ScrolledTo() takes only the
 * others as the operator's wish to read or to follow.
 */
#include "gang/ui/line_pane.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

namespace velmir::gang::ui {
namespace {

constexpr int kTextMargin = 4;  // left of every line, as a text edit leaves

}  // namespace

LinePane::LinePane(QWidget* parent)
    : QAbstractScrollArea(parent), own_(std::make_unique<LineStore>()), lines_(own_.get()) {
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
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
  QScrollBar* bar = verticalScrollBar();
  bar->setSingleStep(1);
  // Any scrolling that is not our own is the operator's: the wheel, the keys, the bar. A page
  // step on the bar moves the lines without a valueChanged, so every action on the bar is
  // looked at again once it has been carried out.
  connect(bar, &QScrollBar::valueChanged, this, &LinePane::ScrolledTo);
  connect(bar, &QScrollBar::actionTriggered, this, [this] {
    QMetaObject::invokeMethod(
        this, [this] { ScrolledTo(verticalScrollBar()->value()); }, Qt::QueuedConnection);
  });
}

LinePane::~LinePane() = default;

// lines_ moves to the new store before own_ is freed, so it never points at a dead one. With
// shownEnd_ back at 0, lines already in the new store count as pending and show when the timer
// fires.
void LinePane::ShowLinesOf(const LineStore& lines) {
  lines_ = &lines;
  own_.reset();
  first_ = shownEnd_ = current_ = anchor_ = 0;
  selecting_ = false;
  LineAdded();
}

void LinePane::LineAdded() {
  // A running timer is not restarted, or a steady stream of lines would put the showing off for
  // ever: lines added at 0, 20 and 40 ms all show at 50 ms.
  if (!showTimer_.isActive()) showTimer_.start();
}

void LinePane::AppendLine(const QString& line) {
  if (!own_) return;  // the lines are another's to add
  // The view given to Append() points into utf8, which therefore has to live through the call.
  const QByteArray utf8 = line.toUtf8();
  own_->Append(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
  LineAdded();
}

void LinePane::ShowPendingLines() {
  showTimer_.stop();
  const std::size_t count = Store().LineCount();
  if (count == shownEnd_) return;
  if (count < shownEnd_) {
    // Emptied without a word: start again from its first line.
    first_ = current_ = anchor_ = 0;
    selecting_ = false;
  }
  // Set before the trim and the range, which both work from ShownCount().
  shownEnd_ = count;
  QScrollBar* bar = verticalScrollBar();
  // Both values are taken before anything moves. If 10000 lines go while row 25000 is at the top,
  // the bar is put at 15000, which is the same store line; a reader whose lines went lands on the
  // oldest one shown.
  const int reading = bar->value();
  const std::size_t firstBefore = first_;
  scrolling_ = true;
  TrimToTail();
  UpdateRange();
  // An operator who scrolled up keeps the lines being read, also when older ones go.
  if (!following_) bar->setValue(std::max(0, reading - static_cast<int>(first_ - firstBefore)));
  scrolling_ = false;
  // A current line or anchor that went out of view moves to the oldest shown line, so a selection
  // shrinks to the part still shown.
  current_ = std::max(current_, first_);
  anchor_ = std::max(anchor_, first_);
  if (following_) {
    // The current line goes along (unless the operator is selecting), so that a copy or a
    // key starts from the newest line.
    if (!selecting_) current_ = anchor_ = shownEnd_ - 1;
    ScrollToEnd();
  } else {
    unseenLines_ = true;
    PlaceHint();
  }
  viewport()->update();
}

// The oldest lines go a tenth of the tail at a time, so the note and the operator's place
// change seldom.
void LinePane::TrimToTail() {
  // With a tail of 100000 the step is 10000: the view grows to 109999 lines untouched, and at
  // 110000 the whole surplus goes, leaving 100000. The lower bound of 1 serves tails under 10
  // lines.
  const int step = std::max(1, tail_ / 10);
  const int surplus = ShownCount() - tail_;
  if (surplus < step) return;
  const bool firstDrop = first_ == 0;
  first_ += static_cast<std::size_t>(surplus);
  if (firstDrop) PlaceNote();
}

// A lent store is its owner's to empty; here only the pane's view of it starts again. widest_ is
// reset before UpdateRange() so that the horizontal range shrinks too, and the pane follows again
// even if the operator was reading.
void LinePane::ClearLines() {
  showTimer_.stop();
  if (own_) own_->Clear();
  first_ = shownEnd_ = current_ = anchor_ = 0;
  selecting_ = false;
  widest_ = 0;
  scrolling_ = true;
  UpdateRange();
  horizontalScrollBar()->setValue(0);
  scrolling_ = false;
  PlaceNote();
  FollowNewLines();
  viewport()->update();
}

void LinePane::SetTailLines(int lines) {
  tail_ = std::max(1, lines);
  // This returns early when no line is pending, so the trim and the range are done here as well
  // for the new tail.
  ShowPendingLines();
  TrimToTail();
  UpdateRange();
  viewport()->update();
}

void LinePane::FollowNewLines() {
  following_ = true;
  unseenLines_ = false;
  ScrollToEnd();
  PlaceHint();
}

int LinePane::LineHeight() const {
  // Never 0, because RowsInView(), LineAt() and paintEvent() divide by it.
  return std::max(1, fontMetrics().lineSpacing());
}

// Whole lines in the viewport; the scroll range keeps the last line whole at the bottom.
int LinePane::RowsInView() const {
  return std::max(1, viewport()->height() / LineHeight());
}

// The vertical bar counts lines, not pixels: 100 lines with 20 rows in view give a range of 0 to
// 80. setRange() may pull the value in and so emit valueChanged, which ScrolledTo() takes for the
// operator's scrolling unless scrolling_ is set.
void LinePane::UpdateRange() {
  QScrollBar* bar = verticalScrollBar();
  const int rows = RowsInView();
  bar->setPageStep(rows);
  bar->setRange(0, std::max(0, ShownCount() - rows));
  QScrollBar* across = horizontalScrollBar();
  across->setPageStep(viewport()->width());
  across->setSingleStep(fontMetrics().averageCharWidth() * 4);
  across->setRange(0, std::max(0, widest_ + 2 * kTextMargin - viewport()->width()));
}

// Leaves scrolling_ false, so a caller that holds the flag itself must finish its own guarded work
// before calling this.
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
  // The hint needs unseen lines as well: scrolling up shows none until a line is added, and coming
  // back to the end forgets those that were.
  if (following_) unseenLines_ = false;
  PlaceHint();
}

// Nothing is shifted here; paintEvent() works out the place of each line from the bars' values.
void LinePane::scrollContentsBy(int, int) {
  viewport()->update();
}

QString LinePane::StoreLine(std::size_t index) const {
  const std::string_view line = Store().Line(index);
  return QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
}

QString LinePane::LineText(int line) const {
  if (line < 0 || line >= ShownCount()) return {};
  return StoreLine(first_ + static_cast<std::size_t>(line));
}

QString LinePane::toPlainText() const {
  QString text;
  for (std::size_t i = first_; i < shownEnd_; ++i) {
    if (i != first_) text += QLatin1Char('\n');
    text += StoreLine(i);
  }
  return text;
}

int LinePane::LineAt(const QPoint& point) const {
  if (ShownCount() == 0) return -1;
  const int row = std::max(0, point.y()) / LineHeight();
  return std::min(verticalScrollBar()->value() + row, ShownCount() - 1);
}

int LinePane::CurrentLine() const {
  if (ShownCount() == 0) return -1;
  return static_cast<int>(std::clamp(current_, first_, shownEnd_ - 1) - first_);
}

QString LinePane::SelectedText() const {
  if (!selecting_ || ShownCount() == 0) return {};
  // A selection may run upwards, so the ends are put in order first; both end lines belong to it.
  const std::size_t from = std::clamp(std::min(anchor_, current_), first_, shownEnd_ - 1);
  const std::size_t to = std::clamp(std::max(anchor_, current_), first_, shownEnd_ - 1);
  QString text;
  for (std::size_t i = from; i <= to; ++i) {
    if (i != from) text += QLatin1Char('\n');
    text += StoreLine(i);
  }
  return text;
}

void LinePane::SelectAll() {
  if (ShownCount() == 0) return;
  // The anchor is at the top, so a shifted Up afterwards takes lines off the bottom.
  anchor_ = first_;
  current_ = shownEnd_ - 1;
  selecting_ = true;
  viewport()->update();
}

void LinePane::CopySelection() const {
  if (selecting_) QApplication::clipboard()->setText(SelectedText());
}

void LinePane::MoveCurrent(std::size_t index, bool extend) {
  if (ShownCount() == 0) return;
  // Callers may pass an index beyond the last line, as Down and Page Down do; it ends on the last
  // line.
  index = std::clamp(index, first_, shownEnd_ - 1);
  if (extend) {
    // Only the first extending move sets the anchor, at the old current line; later ones keep it,
    // so the selection grows and shrinks around that line.
    if (!selecting_) anchor_ = current_;
    selecting_ = true;
  } else {
    anchor_ = index;
    selecting_ = false;
  }
  current_ = index;
  // Into view; scrolling for the operator's key is the operator's scrolling.
  QScrollBar* bar = verticalScrollBar();
  const int line = static_cast<int>(index - first_);
  if (line < bar->value()) {
    bar->setValue(line);
  } else if (line >= bar->value() + RowsInView()) {
    bar->setValue(line - RowsInView() + 1);
  }
  viewport()->update();
  NotifyAccessibility();
}

void LinePane::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  const int line = LineAt(event->position().toPoint());
  if (line < 0) return;
  MoveCurrent(first_ + static_cast<std::size_t>(line),
              (event->modifiers() & Qt::ShiftModifier) != 0);
}

void LinePane::mouseMoveEvent(QMouseEvent* event) {
  if ((event->buttons() & Qt::LeftButton) == 0 || ShownCount() == 0) return;
  const QPoint at = event->position().toPoint();
  // Above or below the viewport the drag scrolls a line at a time.
  int line = LineAt(at);
  // LineAt() gives the top row for a point above the viewport, so the line before it is taken to
  // make MoveCurrent() scroll up.
  if (at.y() < 0) line = std::max(0, verticalScrollBar()->value() - 1);
  const std::size_t index = first_ + static_cast<std::size_t>(line);
  // A slight move within the clicked line starts no selection. Once one exists, coming back to
  // that line still counts, and leaves that single line selected.
  if (index == current_ && !selecting_) return;
  MoveCurrent(index, true);
}

void LinePane::mouseDoubleClickEvent(QMouseEvent* event) {
  const int line = LineAt(event->position().toPoint());
  if (event->button() != Qt::LeftButton || line < 0) return;
  current_ = anchor_ = first_ + static_cast<std::size_t>(line);
  selecting_ = true;
  viewport()->update();
}

void LinePane::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    CopySelection();
    return;
  }
  if (event->matches(QKeySequence::SelectAll)) {
    SelectAll();
    return;
  }
  if (ShownCount() == 0) {
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  const bool extend = (event->modifiers() & Qt::ShiftModifier) != 0;
  const auto rows = static_cast<std::size_t>(RowsInView());
  const std::size_t current = std::clamp(current_, first_, shownEnd_ - 1);
  switch (event->key()) {
    case Qt::Key_Up:
      MoveCurrent(current > first_ ? current - 1 : first_, extend);
      return;
    case Qt::Key_Down:
      MoveCurrent(current + 1, extend);
      return;
    case Qt::Key_PageUp:
      MoveCurrent(current > first_ + rows ? current - rows : first_, extend);
      return;
    case Qt::Key_PageDown:
      MoveCurrent(current + rows, extend);
      return;
    case Qt::Key_Home:
      MoveCurrent(first_, extend);
      return;
    case Qt::Key_End:
      MoveCurrent(shownEnd_ - 1, extend);
      return;
    default:
      QAbstractScrollArea::keyPressEvent(event);
  }
}

void LinePane::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const int height = LineHeight();
  const int top = verticalScrollBar()->value();
  const int left = kTextMargin - horizontalScrollBar()->value();
  const int ascent = fontMetrics().ascent();
  const QRect area = event->rect();
  const int from = top + std::max(0, area.top() / height);
  const int to = std::min(ShownCount(), top + area.bottom() / height + 1);
  const std::size_t selFrom = std::min(anchor_, current_);
  const std::size_t selTo = std::max(anchor_, current_);
  const QPalette& colours = palette();
  int widest = widest_;
  for (int line = from; line < to; ++line) {
    const std::size_t index = first_ + static_cast<std::size_t>(line);
    const QString text = StoreLine(index);
    const int y = (line - top) * height;
    const bool selected = selecting_ && index >= selFrom && index <= selTo;
    if (selected) {
      painter.fillRect(QRect(0, y, viewport()->width(), height), colours.highlight());
      painter.setPen(colours.color(QPalette::HighlightedText));
    } else {
      painter.setPen(colours.color(QPalette::Text));
    }
    painter.drawText(left, y + ascent, text);
    // Only painted lines are measured, so the horizontal range grows as longer lines come into
    // view.
    widest = std::max(widest, fontMetrics().horizontalAdvance(text));
  }
  if (widest != widest_) {
    widest_ = widest;
    // Outside the paint: the range change may scroll, which paints again.
    QMetaObject::invokeMethod(this, &LinePane::UpdateRange, Qt::QueuedConnection);
  }
}

// Showing and resizing change how many lines fit; neither is the operator's doing.
void LinePane::showEvent(QShowEvent* event) {
  QAbstractScrollArea::showEvent(event);
  scrolling_ = true;
  UpdateRange();
  scrolling_ = false;
  if (following_) ScrollToEnd();
}

void LinePane::resizeEvent(QResizeEvent* event) {
  scrolling_ = true;
  QAbstractScrollArea::resizeEvent(event);
  UpdateRange();
  scrolling_ = false;
  if (following_) ScrollToEnd();
  PlaceHint();
  PlaceNote();
}

void LinePane::NotifyAccessibility() {
  if (!QAccessible::isActive()) return;
  QAccessibleValueChangeEvent change(this, LineText(CurrentLine()));
  QAccessible::updateAccessibility(&change);
}

void LinePane::PlaceNote() {
  if (first_ == 0) {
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
  // The note is a child of the pane, not of the viewport, so it is placed in the pane's
  // coordinates and stays put while the lines scroll.
  const QRect area = viewport()->geometry();
  note_->move(area.left() + 4, area.top() + 4);
  note_->raise();
  note_->show();
}

void LinePane::PlaceHint() {
  const bool show = !following_ && unseenLines_;
  if (show) {
    // Sized first, since its place at the bottom right is worked out from its width and height.
    hint_->adjustSize();
    const QRect area = viewport()->geometry();
    hint_->move(area.right() - hint_->width() - 4, area.bottom() - hint_->height() - 4);
    hint_->raise();
  }
  hint_->setVisible(show);
}

}  // namespace velmir::gang::ui
