// A port as the windows drive it: a TtyPort on the Qt port loop, ticking on a 10 ms timer of
// its own, for tests that talk to the simulator from a Qt event loop.
#pragma once

#include <QTimer>

#include "link/posix/tty_port.h"
#include "link/qt/qt_port_loop.h"

namespace velmir::test {

struct LoopPort {
  LoopPort() {
    loop.Add(port);
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(10);
    loop.TickOn(timer);
    timer.start();
  }
  // Destroyed in reverse: the timer, the loop, then the port.
  link::posix::TtyPort port;
  link::QtPortLoop loop;
  QTimer timer;
};

}  // namespace velmir::test
