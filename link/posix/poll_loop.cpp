#include "link/posix/poll_loop.h"

#include <poll.h>
#include <time.h>

#include <array>
#include <utility>

namespace velmir::link::posix {

namespace {

// Eight units and a few spare; a larger set is serviced in rounds of this size.
constexpr std::size_t kMaxWatched = 16;

}  // namespace

PollLoop::PollLoop(std::chrono::nanoseconds tick)
    : tick_(tick), nextTick_(Clock::now() + tick), gather_(tick) {}

void PollLoop::RunOnce(std::chrono::nanoseconds maxWait) {
  std::array<pollfd, kMaxWatched> fds{};
  std::size_t count = 0;
  bool pending = false;
  watched_.clear();
  // A port whose gathering tick has run is read at once: its input is there or it is quiet.
  for (std::size_t i = 0; i < ports_.size(); ++i) {
    if (!gather_.Due(i)) continue;
    gather_.Stop(i);
    if (ports_[i]->Descriptor() < 0) continue;
    ports_[i]->Service(POLLIN);
    gather_.Serviced(i, ports_[i]->LastServiceBytes(), Clock::now(), nextTick_);
  }
  const Clock::time_point start = Clock::now();
  for (std::size_t i = 0; i < ports_.size(); ++i) {
    TtyPort* port = ports_[i];
    pending = pending || port->HasPendingEvent();
    if (port->Descriptor() < 0 || count == fds.size()) continue;
    short events = port->WantedEvents();
    if (gather_.Gathering(i)) events = static_cast<short>(events & ~POLLIN);
    // With no events asked, poll still reports a hang-up.
    fds[count++] = pollfd{port->Descriptor(), events, 0};
    watched_.push_back(i);
  }

  const std::size_t portCount = count;
  for (const FdWatch& watch : watches_) {
    if (count == fds.size()) break;
    fds[count++] = pollfd{watch.fd, POLLIN, 0};
  }

  // A gathering ends on a tick, so the tick is the latest wake-up.
  std::chrono::nanoseconds wait = nextTick_ - start;
  if (wait > maxWait) wait = maxWait;
  if (wait < std::chrono::nanoseconds::zero() || pending) wait = std::chrono::nanoseconds::zero();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(wait);
  const timespec timeout{static_cast<time_t>(secs.count()),
                         static_cast<long>((wait - secs).count())};
  const int ready = ::ppoll(fds.data(), count, &timeout, nullptr);

  // A handler may close a port or open another; each is serviced with what was reported for
  // the descriptor it had when the wait began, and only if it still has that descriptor.
  for (std::size_t w = 0; w < watched_.size(); ++w) {
    const std::size_t i = watched_[w];
    TtyPort& port = *ports_[i];
    const short revents = ready > 0 && port.Descriptor() == fds[w].fd ? fds[w].revents : 0;
    if (revents == 0) continue;
    port.Service(revents);
    // Output alone, or a hang-up while gathering, leaves the gathering as it was.
    if ((revents & POLLIN) != 0 || !gather_.Gathering(i)) {
      gather_.Serviced(i, port.LastServiceBytes(), Clock::now(), nextTick_);
    }
  }
  if (pending) {
    for (TtyPort* port : ports_) {
      if (port->HasPendingEvent()) port->Service(0);
    }
  }
  for (std::size_t i = portCount; ready > 0 && i < count; ++i) {
    if ((fds[i].revents & (POLLIN | POLLERR | POLLHUP)) == 0) continue;
    for (const FdWatch& watch : watches_) {
      if (watch.fd == fds[i].fd && watch.onReadable) watch.onReadable();
    }
  }

  const Clock::time_point now = Clock::now();
  if (now < nextTick_) return;
  nextTick_ += tick_;
  if (nextTick_ <= now) nextTick_ = now + tick_;
  gather_.Ticked();
  for (TtyPort* port : ports_) port->Tick();
  if (OnTick) OnTick();
}

void PollLoop::Run(const std::function<bool()>& done) {
  while (!done()) RunOnce();
}

}  // namespace velmir::link::posix
