/*
 * Takes one listing of the serial ports and reports it through the console. Problems come first,
 * namely the table's and then the ports left out, followed by one record per listed port. The exit
 * code depends only on whether a port was listed.
 */
#include "cli/port_list.h"

#include "cli/exit_codes.h"
#include "gang/shell/port_details.h"
#include "link/display_text.h"
#include "link/port_listing.h"

namespace velmir::cli {

int ListPorts(Console& console) {
  link::PortListNotes notes;
  const std::vector<link::ListedPort> ports = link::ListSerialPorts(&notes);
  if (!notes.tableProblem.empty()) console.Box(BoxLevel::kPlain, notes.tableProblem);
  for (const link::SkippedPort& port : notes.skipped) {
    console.Box(BoxLevel::kPlain, port.denied ? "no permission to open " + port.device +
                                                    ": add the user to the dialout group"
                                              : "Port " + port.name + " left out: " + port.reason);
  }
  for (const link::ListedPort& port : ports) {
    // Escaped once here, since both the record's field and its text line use it.
    const std::string device = link::EscapeForDisplay(port.device.string());
    std::vector<Console::Field> fields{{"name", port.name}, {"device", device}};
    if (port.usb) {
      const link::UsbIdentity& id = *port.usb;
      fields.push_back({"vendor_id", link::EscapeForDisplay(id.vendorId)});
      fields.push_back({"product_id", link::EscapeForDisplay(id.productId)});
      fields.push_back({"serial", link::EscapeForDisplay(id.serial)});
      fields.push_back({"usb_path", link::EscapeForDisplay(id.path)});
      fields.push_back({"driver", link::EscapeForDisplay(id.driver)});
    } else {
      // A port without a USB identity still gets an empty serial, so that field is present in
      // every port record; the other USB fields are absent.
      fields.push_back({"serial", ""});
    }
    console.Record("port", fields,
                   port.name + "  " + device + (port.usb ? "  " + gang::PortDetails(port) : ""));
  }
  // Skipped ports do not count: with two skipped and none listed, both notes appear and the result
  // is still kExitNoUnit.
  if (ports.empty()) {
    console.Box(BoxLevel::kError, "No Device Availiable");
    return kExitNoUnit;
  }
  return kExitSuccess;
}

}  // namespace velmir::cli
