#include "link/posix/poll_loop.h"

#include <poll.h>
#include <time.h>

#include <array>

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
  for (TtyPort* port : ports_) {
    pending = pending || port->HasPendingEvent();
    if (port->Descriptor() < 0 || count == fds.size()) continue;
    fds[count++] = pollfd{port->Descriptor(), port->WantedEvents(), 0};
    watched_.push_back(port);
  }

  std::chrono::nanoseconds wait = nextTick_ - Clock::now();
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
    if (revents != 0) port.Service(revents);
  }
  if (pending) {
    for (TtyPort* port : ports_) {
      if (port->HasPendingEvent()) port->Service(0);
    }
  }

  const Clock::time_point now = Clock::now();
  if (now < nextTick_) return;
  nextTick_ += tick_;
  if (nextTick_ <= now) nextTick_ = now + tick_;
  for (TtyPort* port : ports_) port->Tick();
  if (OnTick) OnTick();
}

void PollLoop::Run(const std::function<bool()>& done) {
  while (!done()) RunOnce();
}

}  // namespace velmir::link::posix
