// When a streaming port's input is read: the one rule that every loop driving TtyPorts
// follows (poll_loop.h without Qt, link/qt/qt_port_loop.h in the windows).
//
// A port whose service read at least kGatherBytes is streaming: its input is left to gather
// until the first tick that is at least kGatherMin away, and is read in the same wake-up as
// that tick (its output is still served meanwhile). A unit streaming at line rate then costs
// about one wake-up and one read per tick instead of one per 64-byte chunk, at the price of at
// most a tick period plus kGatherMin of latency on the tail of a long reply; short replies
// (acknowledgements, production reports) are never held.
//
// The end of a gathering is counted in ticks, not in time: a loop whose ticks come from a
// timer that fires a little early or late still ends it on the intended tick.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmir::link::posix {

class GatherRule {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::size_t kGatherBytes = 48;
  static constexpr std::chrono::microseconds kGatherMin{2000};

  explicit GatherRule(std::chrono::nanoseconds tick)
      : tick_(tick > std::chrono::nanoseconds::zero() ? tick : std::chrono::milliseconds(10)) {}

  // A slot for one more port; returns its number.
  std::size_t AddPort() {
    until_.push_back(0);
    return until_.size() - 1;
  }

  // After a port was serviced: `bytes` is what that service read, nextTick when the loop's
  // next tick is due.
  void Serviced(std::size_t port, std::size_t bytes, Clock::time_point now,
                Clock::time_point nextTick);
  // True while the port's input is left to gather: the loop does not watch it for input.
  bool Gathering(std::size_t port) const { return until_[port] > ticks_; }
  // True once the port's gathering tick has run: the loop reads the port now, whether or not
  // anything came, and calls Serviced() with what it read.
  bool Due(std::size_t port) const { return until_[port] != 0 && until_[port] <= ticks_; }
  // Ends a port's gathering (it was read, closed or hung up).
  void Stop(std::size_t port) { until_[port] = 0; }
  // The loop ran a tick.
  void Ticked() { ++ticks_; }

 private:
  std::chrono::nanoseconds tick_;
  std::uint64_t ticks_ = 0;           // ticks run so far
  std::vector<std::uint64_t> until_;  // per port: the tick that ends its gathering, 0 for none
};

}  // namespace velmir::link::posix
