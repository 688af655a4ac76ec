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

PollLoop::PollLoop(std::chrono::nanoseconds tick) : tick_(tick), nextTick_(Clock::now() + tick) {}

void PollLoop::RunOnce(std::chrono::nanoseconds maxWait) {
  std::array<pollfd, kMaxWatched> fds{};
  std::size_t count = 0;
  bool pending = false;
  watched_.clear();
  // A port whose gathering time is over is read at once: its input is there or it is quiet.
  Clock::time_point start = Clock::now();
  bool gathered = false;
  for (std::size_t i = 0; i < ports_.size(); ++i) {
    if (gatherUntil_[i] == Clock::time_point{} || start < gatherUntil_[i]) continue;
    gatherUntil_[i] = {};
    if (ports_[i]->Descriptor() < 0) continue;
    ports_[i]->Service(POLLIN);
    gathered = true;
    if (ports_[i]->LastServiceBytes() >= kGatherBytes) gatherUntil_[i] = GatherEnd(Clock::now());
  }
  if (gathered) start = Clock::now();
  Clock::time_point wakeBy = nextTick_;
  for (std::size_t i = 0; i < ports_.size(); ++i) {
    TtyPort* port = ports_[i];
    pending = pending || port->HasPendingEvent();
    if (port->Descriptor() < 0 || count == fds.size()) continue;
    short events = port->WantedEvents();
    if (start < gatherUntil_[i]) {
      events = static_cast<short>(events & ~POLLIN);
      if (gatherUntil_[i] < wakeBy) wakeBy = gatherUntil_[i];
    }
    // With no events asked, poll still reports a hang-up.
    fds[count++] = pollfd{port->Descriptor(), events, 0};
    watched_.push_back(port);
  }

  const std::size_t portCount = count;
  for (const FdWatch& watch : watches_) {
    if (count == fds.size()) break;
    fds[count++] = pollfd{watch.fd, POLLIN, 0};
  }

  std::chrono::nanoseconds wait = wakeBy - start;
  if (wait > maxWait) wait = maxWait;
  if (wait < std::chrono::nanoseconds::zero() || pending) wait = std::chrono::nanoseconds::zero();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(wait);
  const timespec timeout{static_cast<time_t>(secs.count()),
                         static_cast<long>((wait - secs).count())};
  const int ready = ::ppoll(fds.data(), count, &timeout, nullptr);

  // A handler may close a port or open another; each is serviced with what was reported for
  // the descriptor it had when the wait began, and only if it still has that descriptor.
  for (std::size_t i = 0; i < watched_.size(); ++i) {
    TtyPort& port = *watched_[i];
    const short revents = ready > 0 && port.Descriptor() == fds[i].fd ? fds[i].revents : 0;
    if (revents == 0) continue;
    port.Service(revents);
    if (port.LastServiceBytes() >= kGatherBytes) {
      for (std::size_t p = 0; p < ports_.size(); ++p) {
        if (ports_[p] == &port) gatherUntil_[p] = GatherEnd(Clock::now());
      }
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
  for (TtyPort* port : ports_) port->Tick();
  if (OnTick) OnTick();
}

PollLoop::Clock::time_point PollLoop::GatherEnd(Clock::time_point now) const {
  // On a tick, so that one wake-up serves the tick and the gathered input.
  Clock::time_point end = nextTick_;
  while (end < now + kGatherMin) end += tick_;
  return end;
}

void PollLoop::Run(const std::function<bool()>& done) {
  while (!done()) RunOnce();
}

}  // namespace velmir::link::posix
