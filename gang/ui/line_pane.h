// A read-only pane of text lines that keeps the newest line in view.
//
// Every added line scrolls the pane to its end, whether or not the pane is visible at that
// moment (a pane on a hidden page shows the newest line once it is shown again). Only when
// the operator has scrolled up to read older lines does the pane stay where it is; a small
// "new lines below" hint then appears at its bottom, and scrolling back to the end (or
// clicking the hint) makes the pane follow again.
//
// The pane shows a bounded tail: beyond TailLines() lines the oldest go, a tenth of the tail at
// a time, and a note at its top says that older lines are kept by the program and written to
// the logs (the core keeps every line; this widget only shows them).
//
// Added lines are shown together, kShowEveryMs after the first of them: laying out, scrolling,
// painting and letting old lines go once for many lines keeps a line's cost small and flat
// however long the shift and however many units report (a text edit measures its whole tail
// again when its oldest line goes, and paints its page for each change).
// ShowPendingLines() shows them at once, for whoever must not wait.
#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QToolButton>

namespace velmir::gang::ui {

class LinePane : public QPlainTextEdit {
  Q_OBJECT

 public:
  static constexpr int kDefaultTailLines = 100000;
  // Fast enough for the eye, slow enough that eight units' steps share one layout and paint.
  static constexpr int kShowEveryMs = 50;

  explicit LinePane(QWidget* parent = nullptr);

  void AppendLine(const QString& line);
  void ClearLines();
  // Shows the lines added since the last pass of the event loop now.
  void ShowPendingLines();

  // The most lines shown at once.
  int TailLines() const { return tail_; }
  void SetTailLines(int lines);
  // Lines added since the last ClearLines() that are no longer shown.
  qint64 DroppedLines() const { return dropped_; }
  QLabel* OlderLinesNote() const { return note_; }

  // False while the operator reads older lines.
  bool IsFollowing() const { return following_; }
  QToolButton* NewLinesHint() const { return hint_; }
  // Scrolls to the newest line and follows again.
  void FollowNewLines();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ScrolledTo(int value);
  void ScrollToEnd();
  void PlaceHint();
  void PlaceNote();

  void TrimToTail();

  QStringList pending_;  // added, not shown yet
  QTimer showTimer_;
  int tail_ = kDefaultTailLines;
  QToolButton* hint_ = nullptr;
  QLabel* note_ = nullptr;
  qint64 dropped_ = 0;
  bool following_ = true;
  bool unseenLines_ = false;
  bool scrolling_ = false;  // our own scrolling, which says nothing of what the operator wants
};

}  // namespace velmir::gang::ui
