#include "cli/port_list.h"

#include <fstream>

#include "cli/exit_codes.h"
#include "link/port_table.h"

namespace velmir::cli {

namespace fs = std::filesystem;

std::string UsbSerialNumber(const fs::path& device, const fs::path& sysRoot) {
  std::error_code ec;
  // The tty's device is a USB interface (or a USB serial port below one); the serial number
  // belongs to the USB device a level or two above.
  fs::path at = fs::canonical(sysRoot / "class" / "tty" / device.filename() / "device", ec);
  if (ec) return {};
  for (int level = 0; level < 4 && !at.empty() && at != at.root_path(); ++level) {
    std::ifstream serial(at / "serial");
    std::string text;
    if (serial && std::getline(serial, text)) {
      // Shown as it is only when it is plain text.
      return link::IsDisplaySafe(text) ? text : link::EscapeForDisplay(text);
    }
    at = at.parent_path();
  }
  return {};
}

std::string UsbSerialOfPort(const std::string& name) {
  const std::optional<fs::path> device = link::ResolvePortDevice(name);
  return device ? UsbSerialNumber(*device) : std::string();
}

int ListPorts(Console& console) {
  link::PortBox box;
  link::PortListNotes notes;
  link::EnumSerialPorts(box, &notes);
  if (!notes.tableProblem.empty()) console.Box(BoxLevel::kPlain, notes.tableProblem);
  for (const link::SkippedPort& port : notes.skipped) {
    console.Box(BoxLevel::kPlain, port.denied ? "no permission to open " + port.device +
                                                    ": add the user to the dialout group"
                                              : "Port " + port.name + " left out: " + port.reason);
  }
  for (const std::string& name : box.items) {
    const std::optional<fs::path> device = link::ResolvePortDevice(name);
    const std::string path = device ? device->string() : std::string();
    const std::string serial = device ? UsbSerialOfPort(name) : std::string();
    std::string text = name + "  " + path;
    if (!serial.empty()) text += "  " + serial;
    console.Record("port", {{"name", name}, {"device", path}, {"serial", serial}}, text);
  }
  if (box.items.empty()) {
    console.Box(BoxLevel::kError, link::kNoDeviceAvailable);
    return kExitNoUnit;
  }
  return kExitSuccess;
}

}  // namespace velmir::cli
