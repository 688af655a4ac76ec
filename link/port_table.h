// The Linux port table: which serial ports may hold a programmer unit.
//
// A port is listed when it is a USB serial device (any terminal whose parent is a USB device,
// see usb_ports.h; in name order) or an entry of the port table folder, and only when a trial
// exclusive open of it succeeds now; a port that this or another program holds open is left
// out. The listing is data: what a port box shows is its front end's business.
//
// Port table folder: $XDG_RUNTIME_DIR/velmir/ports when that variable is set, else
// /tmp/velmir-<uid>/ports. Each entry is a symbolic link: its name is the port's name in
// the list, its target the device. Beside it, the hidden link ".<name>.owner" names the
// process that registered it ("<pid> <start time>"). Entries are listed in name order.
//
// Nobody else may point the programs at a device: the folder is ignored unless it is owned
// by the user and not writable by group or others; an entry is listed only while the process
// that registered it still runs (the same process: its start time is checked too, so a
// reused pid does not count) and only when its device is a terminal owned by the user (on
// the opened descriptor). Entries whose process has ended are removed when seen. Entries whose
// names hold control characters or are not UTF-8 are skipped, so no name reaches the pane or
// a log that could disturb a terminal or an editor.
//
// Registration claims a name for the calling process: a name that a running process holds
// is never taken over. Registering, unregistering and removing stale entries are serialised
// by a lock on the folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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
  std::string name;    // escaped for showing (see EscapeForDisplay)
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

std::filesystem::path PortTableDir();

// Creates the folder (mode 0700, parents as needed) and returns it; nullopt with *error
// set when it cannot be made or is not trusted (a sentence naming the folder and why).
std::optional<std::filesystem::path> EnsurePortTableDir(std::string* error = nullptr);

// Adds the entry name -> device for this process, or replaces this process's own entry or
// one whose process has ended. Returns false with *error set on failure, and when a running
// process holds the name.
bool RegisterPort(const std::string& name, const std::filesystem::path& device,
                  std::string* error = nullptr);
// Registers device under the first name prefix + N (N = 1, 2, ...) that no running process
// holds, and returns that name; nullopt with *error set on failure.
std::optional<std::string> RegisterNextPort(const std::string& prefix,
                                            const std::filesystem::path& device,
                                            std::string* error = nullptr);
// Removes the entry if this process registered it, or if its process has ended.
void UnregisterPort(const std::string& name);

// The device path behind a port name that the list would show (the table entry's checks
// above, without the trial open); nullopt when the name is unknown or fails them.
std::optional<std::filesystem::path> ResolvePortDevice(const std::string& name);

// True when the device can be opened exclusively now (opened and closed again at once).
bool TrialOpen(const std::filesystem::path& device);

// Every openable port: the USB serial devices first, then the port table's entries, each
// group in name order. With notes, says why the table folder was not used and which ports
// were left out for a reason.
std::vector<ListedPort> ListSerialPorts(PortListNotes* notes = nullptr);

// The ports' names, in their order.
std::vector<std::string> PortNames(const std::vector<ListedPort>& ports);

// text with every byte that is not printable ASCII or part of a valid UTF-8 character
// (control characters, escapes, stray bytes) written as \xNN, and backslashes doubled.
std::string EscapeForDisplay(std::string_view text);
// True when text needs no escaping.
bool IsDisplaySafe(std::string_view text);

}  // namespace velmir::link
