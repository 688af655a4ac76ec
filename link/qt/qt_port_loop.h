// The windows' port loop: link/posix TtyPorts driven from Qt's event loop, with the same
// gathering rule as the command line's PollLoop (link/posix/gather_rule.h), so one port
// implementation serves every program.
//
// Contract:
//  - Each port gets a socket notifier for input and one for output (enabled only while
//    written bytes wait); a port's descriptor is watched from its Open() to its Close() or
//    hang-up, however the port was opened. Ports are added once; the loop must be destroyed
//    before its ports.
//  - Tick() is the loop's 10 ms tick, which the owner calls from its own timer (so the
//    window's timer, the ports' tick and the end of every gathering share one wake-up): it
//    reads the ports whose gathering is over, then runs each port's Tick(). Connect it to the
//    timer before the owner's own handler, so the owner's tick sees what was gathered.
//  - Gathering: a port whose read brought at least GatherRule::kGatherBytes has its input
//    notifier disabled until the first tick at least GatherRule::kGatherMin away, and is read
//    on that tick. Its output is still served; a hang-up while it gathers is found by that
//    read.
//  - Events reach the port's handlers from the event loop, one at a time; a handler may
//    close, reopen or write to its port.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <vector>

#include "link/posix/gather_rule.h"
#include "link/posix/tty_port.h"

QT_BEGIN_NAMESPACE
class QSocketNotifier;
QT_END_NAMESPACE

namespace velmir::link {

class QtPortLoop final : public QObject {
  Q_OBJECT

 public:
  // tick: the period at which the owner calls Tick().
  explicit QtPortLoop(std::chrono::nanoseconds tick = std::chrono::milliseconds(10),
                      QObject* parent = nullptr);
  ~QtPortLoop() override;
  QtPortLoop(const QtPortLoop&) = delete;
  QtPortLoop& operator=(const QtPortLoop&) = delete;

  void Add(posix::TtyPort& port);
  // Calls Tick() on every timeout of the timer, whose interval must be the loop's tick.
  void TickOn(QTimer& timer);
  void Tick();

 private:
  struct Watch {
    posix::TtyPort* port = nullptr;
    int fd = -1;
    QSocketNotifier* input = nullptr;
    QSocketNotifier* output = nullptr;
    bool servicePosted = false;  // a hang-up found by Write() waits for its report
  };

  // Brings port i's notifiers in line with its descriptor and wanted events.
  void Sync(std::size_t i);
  void Service(std::size_t i, short revents);
  void DropNotifiers(Watch& watch);

  std::chrono::nanoseconds tick_;
  std::chrono::steady_clock::time_point nextTick_;
  posix::GatherRule gather_;
  std::vector<Watch> watches_;
};

}  // namespace velmir::link
