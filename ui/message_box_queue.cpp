/*
 * Turns requests for message boxes into a queue worked off by zero-delay timers. Show and Ask
 * append an entry and, if nothing else will, post a turn of ShowNext; each closed box posts the
 * next turn. The turn that finds the queue empty runs the WhenClosed callbacks. Timers and boxes
 * hold the shared state only weakly, so destroying the queue ends the chain.
 */
#include "ui/message_box_queue.h"

#include <QAbstractButton>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <utility>
#include <vector>

namespace velmir::ui {

struct MessageBoxQueue::State {
  struct Pending {
    QMessageBox::Icon icon;
    QString text;
    std::function<void()> onClosed;
    std::function<void(bool yes)> answered;  // set for a question
  };

  // Becomes null when the parent widget is destroyed; ShowNext then does nothing.
  QPointer<QWidget> parent;
  QString title;
  std::function<void(QMessageBox&)> prepare;
  std::deque<Pending> queue;
  bool open = false;
  std::vector<std::function<void()>> whenClosed;
};

MessageBoxQueue::MessageBoxQueue(QWidget* parent, QString title,
                                 std::function<void(QMessageBox&)> prepare)
    : state_(std::make_shared<State>()) {
  state_->parent = parent;
  state_->title = std::move(title);
  state_->prepare = std::move(prepare);
}

void MessageBoxQueue::Show(QMessageBox::Icon icon, QString text, std::function<void()> onClosed) {
  state_->queue.push_back({icon, std::move(text), std::move(onClosed), {}});
  // An open box posts the next turn when it closes, and an earlier waiting entry has already had
  // its turn posted.
  if (state_->open || state_->queue.size() > 1) return;
  ShowNextLater();
}

void MessageBoxQueue::Ask(QString text, std::function<void(bool yes)> answered) {
  // ShowNext recognises a question by this callback being set, so an empty one is replaced;
  // otherwise the question would come up with a lone OK button.
  if (!answered) answered = [](bool) {};
  state_->queue.push_back({QMessageBox::Question, std::move(text), {}, std::move(answered)});
  if (state_->open || state_->queue.size() > 1) return;
  ShowNextLater();
}

void MessageBoxQueue::WhenClosed(std::function<void()> done) {
  state_->whenClosed.push_back(std::move(done));
  // After any box asked for before: ShowNext runs done once the queue has gone through.
  ShowNextLater();
}

void MessageBoxQueue::ShowNextLater() {
  QTimer::singleShot(0, state_->parent, [weak = std::weak_ptr<State>(state_)] {
    if (auto state = weak.lock()) ShowNext(state);
  });
}

void MessageBoxQueue::ShowNext(const std::shared_ptr<State>& state) {
  // WhenClosed posts a turn without looking at open, so one can arrive while a box is up; dropping
  // it loses nothing, as closing that box posts another.
  if (state->open || !state->parent) return;
  if (state->queue.empty()) {
    // The list is emptied before the callbacks run, so one that calls WhenClosed again adds to a
    // fresh list, not to the one being walked.
    for (auto& done : std::exchange(state->whenClosed, {})) done();
    return;
  }
  State::Pending next = std::move(state->queue.front());
  state->queue.pop_front();
  state->open = true;

  const bool question = static_cast<bool>(next.answered);
  auto* box = new QMessageBox(next.icon, state->title, next.text,
                              question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                              state->parent);
  box->setObjectName(QStringLiteral("MessageBox"));
  box->setAccessibleName(next.text);
  if (question) {
    box->button(QMessageBox::Yes)->setAccessibleName(QStringLiteral("Yes"));
    box->button(QMessageBox::No)->setAccessibleName(QStringLiteral("No"));
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
  } else {
    box->button(QMessageBox::Ok)->setAccessibleName(QStringLiteral("OK"));
  }
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);
  if (state->prepare) state->prepare(*box);
  QObject::connect(box, &QDialog::finished, box,
                   [box, weak = std::weak_ptr<State>(state), onClosed = std::move(next.onClosed),
                    answered = std::move(next.answered)] {
                     const std::shared_ptr<State> current = weak.lock();
                     if (!current) return;
                     // Cleared before the callbacks, so a Show made inside one can post its own
                     // turn; of the two turns then pending, the second finds a box open or carries
                     // on with the queue.
                     current->open = false;
                     if (onClosed) onClosed();
                     if (answered) {
                       answered(box->standardButton(box->clickedButton()) == QMessageBox::Yes);
                     }
                     QTimer::singleShot(0, current->parent, [weak] {
                       if (auto again = weak.lock()) ShowNext(again);
                     });
                   });
  box->show();
}

}  // namespace velmir::ui
