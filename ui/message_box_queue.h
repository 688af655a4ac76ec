// A window's message boxes, shown one at a time in the order they were asked for, as they
// would come from a sequence of modal calls, but each without a nested event loop: the ports
// and the timers go on through the main loop while a box is open, and no core handler is
// ever re-entered from inside one of its own.
//
// Contract:
//  - Show() never opens a box before returning: the first box of a run comes up from the
//    event loop. onClosed runs from the event loop once the operator has closed that box,
//    before the next box comes up.
//  - WhenClosed() runs done from the event loop once no box is open or waiting (at the next
//    turn when none is).
//  - Every box is application-modal, deleted when closed, named "MessageBox", and carries
//    its text and its buttons' captions as accessible names.
//  - Ask() is Show() with a question: Yes and No, No the default and the answer of Escape
//    or of a box closed otherwise, so that a stray key press never says Yes.
//  - The queue may be destroyed while a box is open: the box's callbacks then do nothing.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

namespace velmir::ui {

class MessageBoxQueue {
 public:
  // parent: where boxes are centred; title: their caption; prepare, when set, runs on each
  // box before it is shown.
  MessageBoxQueue(QWidget* parent, QString title, std::function<void(QMessageBox&)> prepare = {});

  void Show(QMessageBox::Icon icon, QString text, std::function<void()> onClosed = {});
  void Ask(QString text, std::function<void(bool yes)> answered);
  void WhenClosed(std::function<void()> done);

 private:
  struct State;
  static void ShowNext(const std::shared_ptr<State>& state);
  void ShowNextLater();

  // Shared with the boxes' callbacks, which may outlive the queue.
  std::shared_ptr<State> state_;
};

}  // namespace velmir::ui
