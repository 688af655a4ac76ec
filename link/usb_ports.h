// USB serial devices as the system's device manager knows them: every terminal whose parent
// is a USB device, whatever its driver calls it (ttyUSB0, ttyACM0, ttyCH343USB0, ...), with
// who the device is, and a watch that reports such devices coming and going.
//
// A bridge without a serial number has an empty `serial`: the device's physical port path
// (`path`, stable while the cable stays in the same socket) is then what tells two such
// units apart. Texts that come from the device (serial, driver) are kept as the device
// gave them; callers escape them before showing them.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmir::link {

// Who a USB serial device is.
struct UsbIdentity {
  std::string vendorId;   // four lower-case hex digits, "1a86"
  std::string productId;  // "7523"
  std::string serial;     // the USB serial number; empty when the device has none
  std::string path;       // the physical port path, "pci-0000:00:14.0-usb-0:2:1.0"
  std::string driver;     // the kernel driver of the interface, "ch341"

  bool operator==(const UsbIdentity&) const = default;
};

struct UsbTty {
  std::string name;              // the kernel's name, "ttyUSB0"
  std::filesystem::path device;  // its node, "/dev/ttyUSB0"
  UsbIdentity identity;
};

// Every USB serial terminal, in name order (ttyUSB2 before ttyUSB10). Empty when the device
// manager cannot be asked (no /sys, a container without it).
std::vector<UsbTty> ListUsbTtys();

// The USB serial terminal with this kernel name, when there is one.
std::optional<UsbTty> FindUsbTty(const std::string& name);

// Watches the device manager for USB serial terminals that come and go. Wait on Fd() (it
// becomes readable), then call Receive() until it returns nothing.
class UsbTtyMonitor {
 public:
  enum class Change { kAdded, kRemoved };
  struct Event {
    Change change;
    UsbTty tty;  // on kRemoved, the identity may be partly empty
  };

  UsbTtyMonitor();
  ~UsbTtyMonitor();
  UsbTtyMonitor(const UsbTtyMonitor&) = delete;
  UsbTtyMonitor& operator=(const UsbTtyMonitor&) = delete;

  // False when no watch could be set up (then Fd() is -1 and nothing is ever reported).
  bool Valid() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  // The next pending change of a USB serial terminal, or nullopt when none is pending.
  std::optional<Event> Receive();

 private:
  struct Handles;
  std::unique_ptr<Handles> handles_;
  int fd_ = -1;
};

// Name order that puts ttyUSB2 before ttyUSB10: digit runs compare by value.
bool PortNameLess(const std::string& a, const std::string& b);

}  // namespace velmir::link
