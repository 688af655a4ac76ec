// The port listing: which serial ports may hold a programmer unit.
//
// A port is listed when it is a USB serial device (any terminal whose parent is a USB device,
// see usb_ports.h; in name order) or an entry of the port table (port_table.h), and only when
// a trial exclusive open of it succeeds now; a port that this or another program holds open
// is left out. A table entry's device must also be a terminal owned by the user (checked on
// the opened descriptor). Entries whose names hold control characters or are not UTF-8 are
// skipped, so no name reaches the pane or a log that could disturb a terminal or an editor.
// The listing is data: what a port box shows is its front end's business.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "link/usb_ports.h"

namespace velmir::link {

// A port that may hold a unit.
struct ListedPort {
  std::string name;                // what the operator picks: "ttyUSB0", "sim1"
  std::filesystem::path device;    // the node that opening the port opens
  std::optional<UsbIdentity> usb;  // who the device is, for a USB serial device

  bool operator==(const ListedPort&) const = default;
};

// A port that a listing left out for a reason the user may want to know (a port that is
// merely in use, or an entry of an ended process, is not one).
struct SkippedPort {
  std::string name;    // escaped for showing (display_text.h)
  std::string reason;  // what is wrong, with the system's reason where there is one
  bool usb = false;    // a USB serial device; else a port table entry
  // The device exists but this user may not open it (EACCES, EPERM): on most systems the
  // user is not in the group that owns serial devices.
  bool denied = false;
  std::string device;  // the device path, escaped for showing
};

// A port left out because a program holds it (its lock is taken).
struct BusyPort {
  std::string name;        // escaped for showing
  int holderPid = 0;       // the process holding the lock; 0 when it cannot be told
  std::string holderName;  // its command name (/proc/<pid>/comm), escaped; "" when unknown
};

// What a listing found besides the ports.
struct PortListNotes {
  // Not empty when the port table folder exists but is not used, saying why; velmir-sim
  // prints the same text when it cannot register its units.
  std::string tableProblem;
  std::vector<SkippedPort> skipped;
  std::vector<BusyPort> busy;
};

// The device path behind a port name that the list would show: the USB serial device of that
// name, else the port table's entry (its checks, without the trial open); nullopt when the
// name is unknown or fails them.
std::optional<std::filesystem::path> ResolvePortDevice(const std::string& name);

// True when the device can be opened exclusively now (opened and closed again at once).
bool TrialOpen(const std::filesystem::path& device);

// Every openable port: the USB serial devices first, then the port table's entries, each
// group in name order. With notes, says why the table folder was not used and which ports
// were left out for a reason.
std::vector<ListedPort> ListSerialPorts(PortListNotes* notes = nullptr);

// The ports' names, in their order.
std::vector<std::string> PortNames(const std::vector<ListedPort>& ports);

}  // namespace velmir::link
