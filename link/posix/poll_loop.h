// One thread's event loop for a command-line program: waits on its ports with one ppoll()
// and runs a 10 ms tick, with no Qt.
//
// Contract:
//  - Ports are added once and must outlive the loop; they may be opened and closed freely
//    (a closed or hung-up port is simply not watched).
//  - RunOnce() waits until a port has something or the next tick is due (never longer than
//    maxWait), then services every port that reported, in the order they were added, then
//    runs the tick when due: each port's Tick(), then OnTick. A tick that fell behind by more
//    than a period runs once and the next one is a period later (no burst of catch-up ticks).
//  - Run() repeats RunOnce() until done() returns true (checked before every pass).
//  - A signal that interrupts the wait just ends that pass.
//  - Gathering: a port whose service read at least kGatherBytes is streaming; its input is
//    left to gather until the next tick that is at least kGatherMin away, and is read in the
//    same wake-up as that tick (its output and its hang-up are still watched meanwhile). A
//    unit streaming at line rate then costs about one wake-up per tick instead of one per
//    chunk, at the price of at most a tick period plus kGatherMin of latency on the tail of
//    a long reply; short replies (acknowledgements, reports) are never held.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "link/posix/tty_port.h"

namespace velmir::link::posix {

class PollLoop {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::size_t kGatherBytes = 48;
  static constexpr std::chrono::microseconds kGatherMin{2000};

  explicit PollLoop(std::chrono::nanoseconds tick = std::chrono::milliseconds(10));

  void Add(TtyPort& port) {
    ports_.push_back(&port);
    gatherUntil_.push_back({});
  }
  std::function<void()> OnTick;
  // Another descriptor to wait on: onReadable runs (after the ports are serviced) whenever it
  // is readable. It must stay open while the loop runs.
  void Watch(int fd, std::function<void()> onReadable) {
    watches_.push_back({fd, std::move(onReadable)});
  }

  void RunOnce(std::chrono::nanoseconds maxWait = std::chrono::hours(1));
  void Run(const std::function<bool()>& done);

 private:
  Clock::time_point GatherEnd(Clock::time_point now) const;

  std::chrono::nanoseconds tick_;
  Clock::time_point nextTick_;
  std::vector<TtyPort*> ports_;
  std::vector<TtyPort*> watched_;
  std::vector<Clock::time_point> gatherUntil_;  // per port: input not watched before this
  struct FdWatch {
    int fd;
    std::function<void()> onReadable;
  };
  std::vector<FdWatch> watches_;
};

}  // namespace velmir::link::posix
