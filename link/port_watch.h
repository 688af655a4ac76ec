// Tells a program's port loop when ports may have come or gone: USB serial devices through
// the device manager (usb_ports.h), registered ports through changes of the port table folder.
// The loop waits on Fds() for reading; when one is readable it calls Drain(), and when that
// returns true lists the ports again (the listing, not the event, says what is there).
#pragma once

#include <vector>

#include "link/usb_ports.h"

namespace velmir::link {

class PortWatch {
 public:
  // Creates the port table folder when it is missing, so that a simulator started later is
  // seen too. A part that cannot be watched is left out (Fds() is then shorter).
  PortWatch();
  ~PortWatch();
  PortWatch(const PortWatch&) = delete;
  PortWatch& operator=(const PortWatch&) = delete;

  std::vector<int> Fds() const;
  // Reads every pending notice; true when any of them may mean a port came or went.
  bool Drain();

 private:
  UsbTtyMonitor usb_;
  int table_ = -1;  // inotify on the port table folder
};

}  // namespace velmir::link
