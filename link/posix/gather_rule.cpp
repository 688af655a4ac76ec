#include "link/posix/gather_rule.h"

namespace velmir::link::posix {

void GatherRule::Serviced(std::size_t port, std::size_t bytes, Clock::time_point now,
                          Clock::time_point nextTick) {
  if (bytes < kGatherBytes) {
    until_[port] = 0;
    return;
  }
  // The next tick is number ticks_ + 1; a loop that is late may be past it already.
  std::uint64_t tick = ticks_ + 1;
  for (Clock::time_point at = nextTick; at < now + kGatherMin; at += tick_) ++tick;
  until_[port] = tick;
}

}  // namespace velmir::link::posix
