// `velmir-cli ports`: the port list as the device search makes it, with each port's device
// and, for a USB serial device, the USB serial number of the bridge.
#pragma once

#include <filesystem>
#include <string>

#include "cli/console.h"

namespace velmir::cli {

// The USB serial number of the bridge behind a /dev/tty* device ("" when none is known),
// read from sysfs under sysRoot (normally "/sys").
std::string UsbSerialNumber(const std::filesystem::path& device,
                            const std::filesystem::path& sysRoot = "/sys");

// The USB serial number of the bridge behind a listed port ("" when unknown): the one place
// that both `ports` and the production record's usb_serial column ask.
std::string UsbSerialOfPort(const std::string& name);

// Prints every listed port and why others were left out; returns an ExitCode.
int ListPorts(Console& console);

}  // namespace velmir::cli
