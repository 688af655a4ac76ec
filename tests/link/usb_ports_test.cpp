// USB serial devices found and watched through a mocked device tree (umockdev): bridges with
// and without a serial number, a CDC ACM unit, a bridge whose driver names it otherwise, and a
// built-in serial port that is no USB device.
#include "link/usb_ports.h"

#include <poll.h>
#include <umockdev.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "link/port_listing.h"

namespace velmir::link {
namespace {

#ifndef VELMIR_DEVICE_DIR
#error "VELMIR_DEVICE_DIR names the folder of the device descriptions"
#endif

const std::string kDevices = std::string(VELMIR_DEVICE_DIR) + "/usb_serial.umockdev";

// A CH340 on root port 6 that the device manager has not described (no ID_* properties): what
// a container without the manager's database shows.
constexpr const char* kBareCh340 = R"(P: /devices/pci0000:00/0000:00:14.0/usb1/1-6
E: DEVTYPE=usb_device
E: DRIVER=usb
E: SUBSYSTEM=usb
A: idVendor=1a86
A: idProduct=7523

P: /devices/pci0000:00/0000:00:14.0/usb1/1-6/1-6:1.0
E: DEVTYPE=usb_interface
E: DRIVER=ch341
E: SUBSYSTEM=usb
L: driver=../../../../../../bus/usb/drivers/ch341

P: /devices/pci0000:00/0000:00:14.0/usb1/1-6/1-6:1.0/ttyUSB7
E: DRIVER=ch341-uart
E: SUBSYSTEM=usb-serial

P: /devices/pci0000:00/0000:00:14.0/usb1/1-6/1-6:1.0/ttyUSB7/tty/ttyUSB7
N: ttyUSB7
E: DEVNAME=/dev/ttyUSB7
E: MAJOR=188
E: MINOR=7
E: SUBSYSTEM=tty
)";
constexpr const char* kBareTty =
    "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-6/1-6:1.0/ttyUSB7/tty/ttyUSB7";

class UsbPortsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* preload = std::getenv("LD_PRELOAD");
    ASSERT_TRUE(preload != nullptr && std::strstr(preload, "umockdev") != nullptr)
        << "run under umockdev-wrapper";
    testbed_ = umockdev_testbed_new();
    GError* error = nullptr;
    ASSERT_TRUE(umockdev_testbed_add_from_file(testbed_, kDevices.c_str(), &error))
        << (error ? error->message : "");
  }
  void TearDown() override {
    if (testbed_) g_object_unref(testbed_);
  }

  void Add(const char* description) {
    GError* error = nullptr;
    ASSERT_TRUE(umockdev_testbed_add_from_string(testbed_, description, &error))
        << (error ? error->message : "");
  }

  UMockdevTestbed* testbed_ = nullptr;
};

std::optional<UsbTty> Named(const std::vector<UsbTty>& ttys, const std::string& name) {
  for (const UsbTty& tty : ttys) {
    if (tty.name == name) return tty;
  }
  return std::nullopt;
}

struct Expected {
  const char* name;
  UsbIdentity identity;
};

TEST_F(UsbPortsTest, EveryUsbTerminalIsListedWithWhoItIs) {
  const std::vector<UsbTty> ttys = ListUsbTtys();
  std::vector<std::string> names;
  for (const UsbTty& tty : ttys) names.push_back(tty.name);
  // Name order, whatever the driver calls the device; the built-in ttyS0 is no USB device.
  EXPECT_EQ(names, (std::vector<std::string>{"ttyACM0", "ttyCH343USB0", "ttyUSB0", "ttyUSB1"}));

  const Expected table[] = {
      // A CH340 has no serial number: the root hub's above it is not the bridge's.
      {"ttyUSB0", {"1a86", "7523", "", "pci-0000:00:14.0-usb-0:2:1.0", "ch341"}},
      {"ttyUSB1", {"0403", "6001", "A50285BI", "pci-0000:00:14.0-usb-0:3:1.0", "ftdi_sio"}},
      {"ttyACM0", {"0483", "5740", "MT0001", "pci-0000:00:14.0-usb-0:4:1.0", "cdc_acm"}},
      {"ttyCH343USB0", {"1a86", "55d3", "5434012345", "pci-0000:00:14.0-usb-0:5:1.0", "usb_ch343"}},
  };
  for (const Expected& expected : table) {
    SCOPED_TRACE(expected.name);
    const std::optional<UsbTty> tty = Named(ttys, expected.name);
    ASSERT_TRUE(tty.has_value());
    EXPECT_EQ(tty->device, std::string("/dev/") + expected.name);
    EXPECT_EQ(tty->identity, expected.identity);
    EXPECT_EQ(FindUsbTty(expected.name).value_or(UsbTty{}).identity, expected.identity);
  }
  EXPECT_FALSE(FindUsbTty("ttyS0").has_value());
  EXPECT_FALSE(FindUsbTty("../ttyUSB0").has_value());
}

TEST_F(UsbPortsTest, WithoutTheManagersPropertiesTheKernelsAttributesTell) {
  Add(kBareCh340);
  const std::optional<UsbTty> tty = FindUsbTty("ttyUSB7");
  ASSERT_TRUE(tty.has_value());
  EXPECT_EQ(tty->identity.vendorId, "1a86");
  EXPECT_EQ(tty->identity.productId, "7523");
  EXPECT_EQ(tty->identity.serial, "");  // not the root hub's "0000:00:14.0"
  EXPECT_EQ(tty->identity.path, "usb-1-6");
}

TEST_F(UsbPortsTest, TheListingHoldsTheUsbPortsWithTheirIdentity) {
  PortListNotes notes;
  const std::vector<ListedPort> ports = ListSerialPorts(&notes);
  std::vector<std::string> names = PortNames(ports);
  names.resize(std::min<std::size_t>(names.size(), 4));
  EXPECT_EQ(names, (std::vector<std::string>{"ttyACM0", "ttyCH343USB0", "ttyUSB0", "ttyUSB1"}));
  ASSERT_GE(ports.size(), 4u);
  ASSERT_TRUE(ports[3].usb.has_value());
  EXPECT_EQ(ports[3].usb->serial, "A50285BI");
  EXPECT_EQ(ResolvePortDevice("ttyCH343USB0"), std::filesystem::path("/dev/ttyCH343USB0"));
  EXPECT_FALSE(ResolvePortDevice("ttyS0").has_value());
}

// Waits for the monitor's next event.
std::optional<UsbTtyMonitor::Event> Next(UsbTtyMonitor& monitor) {
  for (int i = 0; i < 50; ++i) {
    if (std::optional<UsbTtyMonitor::Event> event = monitor.Receive()) return event;
    pollfd pfd{monitor.Fd(), POLLIN, 0};
    ::poll(&pfd, 1, 20);
  }
  return std::nullopt;
}

TEST_F(UsbPortsTest, TheMonitorTellsUsbTerminalsComingAndGoing) {
  UsbTtyMonitor monitor;
  ASSERT_TRUE(monitor.Valid());
  EXPECT_FALSE(monitor.Receive().has_value());

  // A built-in port's events are not reported.
  umockdev_testbed_uevent(testbed_, "/sys/devices/pnp0/00:04/tty/ttyS0", "add");
  // Adding a device to the tree sends its "add" event.
  Add(kBareCh340);
  std::optional<UsbTtyMonitor::Event> added = Next(monitor);
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(added->change, UsbTtyMonitor::Change::kAdded);
  EXPECT_EQ(added->tty.name, "ttyUSB7");
  EXPECT_EQ(added->tty.identity.path, "usb-1-6");

  umockdev_testbed_uevent(testbed_, kBareTty, "remove");
  umockdev_testbed_remove_device(testbed_, kBareTty);
  std::optional<UsbTtyMonitor::Event> removed = Next(monitor);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->change, UsbTtyMonitor::Change::kRemoved);
  EXPECT_EQ(removed->tty.name, "ttyUSB7");
  EXPECT_FALSE(FindUsbTty("ttyUSB7").has_value());
}

}  // namespace
}  // namespace velmir::link
