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
//  - Gathering: gather_rule.h, the rule the windows' loop follows too. A port that is
//    gathering is still watched for output and hang-up.
#pragma once

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include "link/posix/gather_rule.h"
#include "link/posix/tty_port.h"

namespace velmir::link::posix {

class PollLoop {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::size_t kGatherBytes = GatherRule::kGatherBytes;
  static constexpr std::chrono::microseconds kGatherMin = GatherRule::kGatherMin;

  explicit PollLoop(std::chrono::nanoseconds tick = std::chrono::milliseconds(10));

  void Add(TtyPort& port) {
    ports_.push_back(&port);
    (void)gather_.AddPort();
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
  std::chrono::nanoseconds tick_;
  Clock::time_point nextTick_;
  std::vector<TtyPort*> ports_;
  std::vector<std::size_t> watched_;  // indexes into ports_, in the order of the wait's set
  GatherRule gather_;                 // slot i for ports_[i]
  struct FdWatch {
    int fd;
    std::function<void()> onReadable;
  };
  std::vector<FdWatch> watches_;
};

}  // namespace velmir::link::posix
