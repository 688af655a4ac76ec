// A read-only pane of text lines that keeps the newest line in view.
//
// The pane draws its lines straight from a line store (gang/pane.h): the core's, in the
// window, so a line is held once however long the shift; or a store of its own, filled by
// AppendLine(), where there is no core. It paints only the lines on screen, each one made
// into text as it is painted; showing a line costs the same at the millionth line as at the
// first, and nothing while the pane is not on screen.
//
// Every added line scrolls the pane to its end, whether or not the pane is visible at that
// moment (a pane on a hidden page shows the newest line once it is shown again). Only when
// the operator has scrolled up to read older lines does the pane stay where it is; a small
// "new lines below" hint then appears at its bottom, and scrolling back to the end (or
// clicking the hint) makes the pane follow again.
//
// The pane shows a bounded tail: beyond TailLines() lines the oldest go out of view, a tenth
// of the tail at a time, and a note at its top says that older lines are kept by the program
// and written to the logs (the store keeps every line; this widget only shows them).
//
// Added lines are shown together, kShowEveryMs after the first of them (one scroll and one
// paint for the steps eight units reported in that time). ShowPendingLines() shows them at
// once, for whoever must not wait.
//
// Selecting is by whole lines: a click puts the current line, a drag or a shifted click or
// key selects from there, a double click selects one line, Ctrl+A the lines shown; the copy
// key copies the selected lines. The arrows, Page Up/Down and Home/End move the current line.
#pragma once

#include <QAbstractScrollArea>
#include <QLabel>
#include <QString>
#include <QTimer>
#include <QToolButton>
#include <cstddef>
#include <memory>

#include "gang/shell/pane.h"

namespace velmir::gang::ui {

class LinePane : public QAbstractScrollArea {
  Q_OBJECT

 public:
  static constexpr int kDefaultTailLines = 100000;
  // Fast enough for the eye, slow enough that eight units' steps share one scroll and paint.
  static constexpr int kShowEveryMs = 50;

  explicit LinePane(QWidget* parent = nullptr);
  ~LinePane() override;

  // Shows the lines of the given store from now on (it must outlive the pane); the pane's
  // own store goes.
  void ShowLinesOf(const LineStore& lines);
  // The store has one more line at its end.
  void LineAdded();
  // For a pane with a store of its own: adds a line to it.
  void AppendLine(const QString& line);
  // The store was emptied (a pane with its own store empties it).
  void ClearLines();
  // Shows the lines added since the last showing now.
  void ShowPendingLines();

  // The most lines shown at once.
  int TailLines() const { return tail_; }
  void SetTailLines(int lines);
  // Lines added since the last ClearLines() that are no longer shown.
  qint64 DroppedLines() const { return static_cast<qint64>(first_); }
  QLabel* OlderLinesNote() const { return note_; }

  // False while the operator reads older lines.
  bool IsFollowing() const { return following_; }
  QToolButton* NewLinesHint() const { return hint_; }
  // Scrolls to the newest line and follows again.
  void FollowNewLines();

  // What the pane shows: its lines (0 is the oldest shown), all of them one per line, the
  // line under a point of the viewport (the nearest line when below the last).
  int blockCount() const { return ShownCount(); }
  QString LineText(int line) const;
  QString toPlainText() const;
  int LineAt(const QPoint& point) const;
  bool isReadOnly() const { return true; }

  // The current line (-1 when nothing is shown), and the selection.
  int CurrentLine() const;
  bool HasSelection() const { return selecting_; }
  QString SelectedText() const;
  void SelectAll();
  void CopySelection() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  const LineStore& Store() const { return *lines_; }
  int ShownCount() const { return static_cast<int>(shownEnd_ - first_); }
  int LineHeight() const;
  int RowsInView() const;
  QString StoreLine(std::size_t index) const;
  void UpdateRange();
  void ScrolledTo(int value);
  void ScrollToEnd();
  // Moves the current line (a store index), selecting from the anchor when extend is set,
  // and brings it into view.
  void MoveCurrent(std::size_t index, bool extend);
  void PlaceHint();
  void PlaceNote();
  void TrimToTail();
  void NotifyAccessibility();

  std::unique_ptr<LineStore> own_;  // the store when no other is given
  const LineStore* lines_ = nullptr;
  // Store indexes: the first line shown, the end of those shown (later ones are pending).
  std::size_t first_ = 0;
  std::size_t shownEnd_ = 0;
  std::size_t current_ = 0;  // the current line, a store index (valid while lines are shown)
  std::size_t anchor_ = 0;   // where a selection started
  bool selecting_ = false;
  int widest_ = 0;  // the widest line painted so far, for the horizontal range

  QTimer showTimer_;
  int tail_ = kDefaultTailLines;
  QToolButton* hint_ = nullptr;
  QLabel* note_ = nullptr;
  bool following_ = true;
  bool unseenLines_ = false;
  bool scrolling_ = false;  // our own scrolling, which says nothing of what the operator wants
};

}  // namespace velmir::gang::ui
