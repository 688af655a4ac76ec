// The Linux port table: which serial ports may hold a programmer unit.
//
// A port is listed when it is a USB serial device (/dev/ttyUSB*, /dev/ttyACM*, in name
// order) or an entry of the port table folder, and only when a trial exclusive open of it
// succeeds now; a port that this or another program holds open is left out.
//
// Port table folder: $XDG_RUNTIME_DIR/velmir/ports when that variable is set, else
// /tmp/velmir-<uid>/ports. Each entry is a symbolic link: its name is the port's name in
// the list, its target the device. Entries are listed in name order. The folder is ignored
// unless it is owned by the user and not writable by group or others, so nobody else can
// point the programs at a device of their choosing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmir::link {

inline constexpr const char* kNoDeviceAvailable = "No Device Availiable";

// The items and text of a port box.
struct PortBox {
  std::vector<std::string> items;
  std::string text;
};

std::filesystem::path PortTableDir();

// Creates the folder (mode 0700, parents as needed) and returns it; nullopt with *error
// set when it cannot be made or is not trusted.
std::optional<std::filesystem::path> EnsurePortTableDir(std::string* error = nullptr);

// Adds or replaces the entry name -> device. Returns false with *error set on failure.
bool RegisterPort(const std::string& name, const std::filesystem::path& device,
                  std::string* error = nullptr);
// Removes the entry if it exists.
void UnregisterPort(const std::string& name);

// The device path behind a listed port name; nullopt when the name is unknown.
std::optional<std::filesystem::path> ResolvePortDevice(const std::string& name);

// True when the device can be opened exclusively now (opened and closed again at once).
bool TrialOpen(const std::filesystem::path& device);

// Appends every openable port to box.items (the list is not cleared first), then sets
// box.text to the last item, or to "No Device Availiable" when box.items is empty.
void EnumSerialPorts(PortBox& box);

}  // namespace velmir::link
