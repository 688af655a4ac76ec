/*
 * Drives terminal ports from Qt's event loop. A port's state changes arrive in Sync(), which
 * rebuilds or switches its socket notifiers; their signals lead to Service(), which runs the port,
 * tells the gathering rule how much was read and syncs again. Tick() ends due gatherings before it
 * runs the ports' own ticks. A port's watch and gathering slot share one index, which the
 * callbacks capture, so entries must keep their places.
 */
#include "link/qt/qt_port_loop.h"

#include <poll.h>

#include <QMetaObject>
#include <QSocketNotifier>

namespace velmir::link {

using Clock = std::chrono::steady_clock;

QtPortLoop::QtPortLoop(std::chrono::nanoseconds tick, QObject* parent)
    : QObject(parent), tick_(tick), nextTick_(Clock::now() + tick), gather_(tick) {}

QtPortLoop::~QtPortLoop() {
  for (Watch& watch : watches_) {
    // The hook captures this loop, and the port outlives it: a later Open() or Close() would call
    // into a destroyed object.
    watch.port->OnWatchChanged = nullptr;
    DropNotifiers(watch);
  }
}

void QtPortLoop::Add(posix::TtyPort& port) {
  const std::size_t i = watches_.size();
  watches_.push_back(Watch{&port});
  (void)gather_.AddPort();
  // Captures the index, not a reference to the watch, since adding another port may move the
  // vector's elements.
  port.OnWatchChanged = [this, i] { Sync(i); };
  Sync(i);
}

void QtPortLoop::TickOn(QTimer& timer) {
  connect(&timer, &QTimer::timeout, this, &QtPortLoop::Tick);
}

void QtPortLoop::Tick() {
  const Clock::time_point now = Clock::now();
  // Moved on before the reads below, because Service() hands it to the gathering rule as the
  // coming tick.
  nextTick_ = now + tick_;
  gather_.Ticked();
  for (std::size_t i = 0; i < watches_.size(); ++i) {
    if (!gather_.Due(i)) continue;
    gather_.Stop(i);
    if (watches_[i].port->Descriptor() >= 0) Service(i, POLLIN);
    Sync(i);
  }
  for (Watch& watch : watches_) watch.port->Tick();
}

void QtPortLoop::Sync(std::size_t i) {
  Watch& watch = watches_[i];
  posix::TtyPort& port = *watch.port;
  const int fd = port.Descriptor();
  if (fd != watch.fd) {
    DropNotifiers(watch);
    // A gathering left from the old descriptor would keep the new one's input notifier disabled.
    gather_.Stop(i);
    watch.fd = fd;
    if (fd >= 0) {
      watch.input = new QSocketNotifier(fd, QSocketNotifier::Read, this);
      connect(watch.input, &QSocketNotifier::activated, this, [this, i] { Service(i, POLLIN); });
      watch.output = new QSocketNotifier(fd, QSocketNotifier::Write, this);
      // An idle descriptor is nearly always writable, so an enabled notifier would fire without
      // pause.
      watch.output->setEnabled(false);
      connect(watch.output, &QSocketNotifier::activated, this, [this, i] { Service(i, POLLOUT); });
    }
  }
  if (watch.input) {
    const short wanted = port.WantedEvents();
    const bool input = (wanted & POLLIN) != 0 && !gather_.Gathering(i);
    if (watch.input->isEnabled() != input) watch.input->setEnabled(input);
    const bool output = (wanted & POLLOUT) != 0;
    if (watch.output->isEnabled() != output) watch.output->setEnabled(output);
  }
  // A hang-up that Write() found is reported from the event loop, not from inside the write.
  if (port.HasPendingEvent() && !watch.servicePosted) {
    // Keeps repeated Sync() calls from posting the report twice; it is cleared before Service()
    // runs so that a later hang-up can be posted again.
    watch.servicePosted = true;
    QMetaObject::invokeMethod(
        this,
        [this, i] {
          watches_[i].servicePosted = false;
          Service(i, 0);
        },
        Qt::QueuedConnection);
  }
}

void QtPortLoop::Service(std::size_t i, short revents) {
  posix::TtyPort& port = *watches_[i].port;
  const bool wasGathering = gather_.Gathering(i);
  const int fd = port.Descriptor();
  port.Service(revents);
  // Output alone leaves a gathering as it was; a port that a handler closed or opened again
  // starts afresh.
  if (port.Descriptor() == fd && ((revents & POLLIN) != 0 || !wasGathering)) {
    gather_.Serviced(i, port.LastServiceBytes(), Clock::now(), nextTick_);
  }
  Sync(i);
}

void QtPortLoop::DropNotifiers(Watch& watch) {
  // A notifier may be the one whose signal is running: it goes once that is over.
  for (QSocketNotifier* notifier : {watch.input, watch.output}) {
    if (notifier == nullptr) continue;
    notifier->setEnabled(false);
    notifier->disconnect(this);
    notifier->deleteLater();
  }
  watch.input = nullptr;
  watch.output = nullptr;
  watch.fd = -1;
}

}  // namespace velmir::link
