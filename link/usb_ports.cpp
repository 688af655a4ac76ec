#include "link/usb_ports.h"

#include <libudev.h>

#include <algorithm>
#include <utility>

namespace velmir::link {
namespace {

struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

std::string Text(const char* text) {
  return text ? std::string(text) : std::string();
}

std::string Property(udev_device* device, const char* key) {
  return Text(udev_device_get_property_value(device, key));
}

std::string Attribute(udev_device* device, const char* key) {
  std::string value = Text(udev_device_get_sysattr_value(device, key));
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
  return value;
}

std::string FirstOf(std::string a, std::string b) {
  return a.empty() ? std::move(b) : std::move(a);
}

// The identity of a tty, or nullopt when its parent is no USB device. The device manager's
// properties come first (they are what its rules and links use); a system whose device
// manager keeps no database (a container) still has the kernel's attributes. The serial
// number is the one of the nearest USB device, never of a hub above it: a bridge without one
// has none.
std::optional<UsbTty> TtyOf(udev_device* tty) {
  // Parents are owned by the child; they are not unreferenced here.
  udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
  const char* node = udev_device_get_devnode(tty);
  const char* name = udev_device_get_sysname(tty);
  const bool removed = Text(udev_device_get_action(tty)) == "remove";
  // A removed device is gone from sysfs with its parents: the name is what callers match.
  if (name == nullptr || (usb == nullptr && !removed)) return std::nullopt;
  UsbTty out;
  out.name = name;
  out.device = node ? std::filesystem::path(node) : std::filesystem::path("/dev") / name;
  UsbIdentity& id = out.identity;
  id.vendorId = Property(tty, "ID_VENDOR_ID");
  id.productId = Property(tty, "ID_MODEL_ID");
  id.serial = Property(tty, "ID_SERIAL_SHORT");
  id.path = Property(tty, "ID_PATH");
  id.driver = Property(tty, "ID_USB_DRIVER");
  if (usb != nullptr) {
    id.vendorId = FirstOf(id.vendorId, Attribute(usb, "idVendor"));
    id.productId = FirstOf(id.productId, Attribute(usb, "idProduct"));
    if (Property(tty, "ID_SERIAL_SHORT").empty()) id.serial = Attribute(usb, "serial");
    if (id.path.empty()) {
      // Without the device manager's path the kernel's port chain ("1-2.3") names the socket.
      id.path = "usb-" + Text(udev_device_get_sysname(usb));
    }
    if (id.driver.empty()) {
      udev_device* interface =
          udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_interface");
      if (interface != nullptr) id.driver = Text(udev_device_get_driver(interface));
    }
  }
  return out;
}

}  // namespace

bool PortNameLess(const std::string& a, const std::string& b) {
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      std::size_t ie = i;
      std::size_t je = j;
      while (ie < a.size() && isDigit(a[ie])) ++ie;
      while (je < b.size() && isDigit(b[je])) ++je;
      std::size_t is = i;
      std::size_t js = j;
      while (is + 1 < ie && a[is] == '0') ++is;
      while (js + 1 < je && b[js] == '0') ++js;
      if (ie - is != je - js) return ie - is < je - js;
      int cmp = a.compare(is, ie - is, b, js, je - js);
      if (cmp != 0) return cmp < 0;
      i = ie;
      j = je;
    } else {
      if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
      ++i;
      ++j;
    }
  }
  if (i < a.size() || j < b.size()) return j < b.size();
  return a < b;
}

std::vector<UsbTty> ListUsbTtys() {
  std::vector<UsbTty> out;
  UdevPtr<udev> context(udev_new());
  if (!context) return out;
  UdevPtr<udev_enumerate> enumerate(udev_enumerate_new(context.get()));
  if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "tty") < 0 ||
      udev_enumerate_scan_devices(enumerate.get()) < 0) {
    return out;
  }
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
    UdevPtr<udev_device> tty(
        udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
    if (!tty) continue;
    if (std::optional<UsbTty> found = TtyOf(tty.get())) out.push_back(std::move(*found));
  }
  std::sort(out.begin(), out.end(),
            [](const UsbTty& a, const UsbTty& b) { return PortNameLess(a.name, b.name); });
  return out;
}

std::optional<UsbTty> FindUsbTty(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return std::nullopt;
  }
  UdevPtr<udev> context(udev_new());
  if (!context) return std::nullopt;
  UdevPtr<udev_device> tty(
      udev_device_new_from_subsystem_sysname(context.get(), "tty", name.c_str()));
  if (!tty) return std::nullopt;
  return TtyOf(tty.get());
}

struct UsbTtyMonitor::Handles {
  UdevPtr<udev> context;
  UdevPtr<udev_monitor> monitor;
};

UsbTtyMonitor::UsbTtyMonitor() : handles_(std::make_unique<Handles>()) {
  handles_->context.reset(udev_new());
  if (!handles_->context) return;
  // Events after the device manager's rules ran: the node and its links exist by then.
  handles_->monitor.reset(udev_monitor_new_from_netlink(handles_->context.get(), "udev"));
  if (!handles_->monitor ||
      udev_monitor_filter_add_match_subsystem_devtype(handles_->monitor.get(), "tty", nullptr) <
          0 ||
      udev_monitor_enable_receiving(handles_->monitor.get()) < 0) {
    handles_->monitor.reset();
    return;
  }
  fd_ = udev_monitor_get_fd(handles_->monitor.get());
}

UsbTtyMonitor::~UsbTtyMonitor() = default;

std::optional<UsbTtyMonitor::Event> UsbTtyMonitor::Receive() {
  if (!handles_->monitor) return std::nullopt;
  for (;;) {
    UdevPtr<udev_device> device(udev_monitor_receive_device(handles_->monitor.get()));
    if (!device) return std::nullopt;
    const std::string action = Text(udev_device_get_action(device.get()));
    if (action != "add" && action != "remove") continue;
    std::optional<UsbTty> tty = TtyOf(device.get());
    if (!tty) continue;
    return Event{action == "add" ? Change::kAdded : Change::kRemoved, std::move(*tty)};
  }
}

}  // namespace velmir::link
