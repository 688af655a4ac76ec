// The port table: where the simulators (and tests) register the pseudo-terminals they serve,
// so that the programs list them beside the USB serial devices (port_listing.h).
//
// Port table folder: $XDG_RUNTIME_DIR/velmir/ports when that variable is set, else
// /tmp/velmir-<uid>/ports. Each entry is a symbolic link: its name is the port's name in
// the list, its target the device. Beside it, the hidden link ".<name>.owner" names the
// process that registered it ("<pid> <start time>"). Entries are read in name order.
//
// Nobody else may point the programs at a device: the folder is ignored unless it is owned
// by the user and not writable by group or others; an entry counts only while the process
// that registered it still runs (the same process: its start time is checked too, so a
// reused pid does not count) and only when its device is a character device owned by the
// user. Entries whose process has ended are removed when seen.
//
// Registration claims a name for the calling process: a name that a running process holds
// is never taken over. Registering, unregistering and removing stale entries are serialised
// by a lock on the folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmir::link {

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

// Names become file names in the table folder and in /dev, so nothing that could step out
// of the folder (or hide as a dot file next to the table's temporary links) is a port name.
bool IsValidPortName(const std::string& name);

// The device behind the entry name, checked as above (without opening it); nullopt when
// there is no such entry or it fails the checks.
std::optional<std::filesystem::path> TableEntryDevice(const std::string& name);

// One entry of the table as a listing sees it.
struct TableEntry {
  std::string name;                             // as it is in the folder, not yet shown
  std::optional<std::filesystem::path> device;  // nullopt when the entry fails the checks
  std::string problem;  // why the device fails them, when that is worth telling, else ""
};

// Removes the entries of ended processes, then returns the others in name order. When the
// folder exists but is not used, *tableProblem says why and nothing is returned.
std::vector<TableEntry> ReadPortTable(std::string* tableProblem = nullptr);

}  // namespace velmir::link
