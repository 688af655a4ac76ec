/*
 * Puts a listed port's details into one line of text, from its USB identity when it has one and
 * otherwise from its device path.
 */
#include "gang/shell/port_details.h"

#include "link/display_text.h"

namespace velmir::gang {
namespace {

// An empty field reads "none", so its label never stands alone.
std::string Shown(const std::string& text) {
  return text.empty() ? std::string("none") : link::EscapeForDisplay(text);
}

}  // namespace

std::string PortDetails(const link::ListedPort& port) {
  if (!port.usb) return "device " + link::EscapeForDisplay(port.device.string());
  const link::UsbIdentity& id = *port.usb;
  return "USB " + Shown(id.vendorId) + ":" + Shown(id.productId) + "  serial " + Shown(id.serial) +
         "  port " + Shown(id.path) + "  driver " + Shown(id.driver);
}

}  // namespace velmir::gang
