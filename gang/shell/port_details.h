// What the window's port box and `velmir-cli ports` tell about a listed port besides its name:
// for a USB serial device who it is (vendor and product id, serial number, the physical port
// and the driver), for a registered port its device.
#pragma once

#include <string>

#include "link/port_listing.h"

namespace velmir::gang {

// "USB 1a86:7523  serial none  port pci-0000:00:14.0-usb-0:2:1.0  driver ch341"; texts from the
// device are escaped for showing.
std::string PortDetails(const link::ListedPort& port);

}  // namespace velmir::gang
