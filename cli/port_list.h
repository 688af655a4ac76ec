// `velmir-cli ports`: the port list as the device search makes it, with each port's device
// and, for a USB serial device, who it is (as the window's port box tells it).
#pragma once

#include "cli/console.h"

namespace velmir::cli {

// Prints every listed port and why others were left out; returns an ExitCode.
int ListPorts(Console& console);

}  // namespace velmir::cli
