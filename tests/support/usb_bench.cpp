#include "tests/support/usb_bench.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace velmir::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kController = "/devices/pci0000:00/0000:00:14.0";
constexpr const char* kRootHub = "/devices/pci0000:00/0000:00:14.0/usb1";
// While a simulated line is down, how often the relay looks whether it is back.
constexpr int kLineLookMs = 20;

// The root hub: its serial number is the controller's address, which no device below it may
// take for its own.
std::string RootHubText() {
  return std::string("P: ") + kRootHub +
         "\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: SUBSYSTEM=usb\nE: BUSNUM=001\n"
         "A: idVendor=1d6b\nA: idProduct=0002\nA: serial=0000:00:14.0\n";
}

std::string UsbDevicePath(const MockUsbUnit& unit) {
  return std::string(kRootHub) + "/" + unit.usbPort;
}

std::string InterfacePath(const MockUsbUnit& unit) {
  return UsbDevicePath(unit) + "/" + unit.usbPort + ":1.0";
}

std::string UsbDeviceText(const MockUsbUnit& unit) {
  std::string text =
      "P: " + UsbDevicePath(unit) +
      "\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: SUBSYSTEM=usb\nA: idVendor=" + unit.vendorId +
      "\nA: idProduct=" + unit.productId + "\n";
  if (!unit.serial.empty()) text += "A: serial=" + unit.serial + "\n";
  text += "\nP: " + InterfacePath(unit) + "\nE: DEVTYPE=usb_interface\nE: DRIVER=" + unit.driver +
          "\nE: SUBSYSTEM=usb\nA: bInterfaceNumber=00\n";
  return text;
}

// The terminal as the device manager describes it once its rules ran.
std::string TtyText(const MockUsbUnit& unit, const std::string& tty, int minor) {
  std::string text = "P: " + InterfacePath(unit) + "/tty/" + tty + "\nE: DEVNAME=/dev/" + tty +
                     "\nE: MAJOR=166\nE: MINOR=" + std::to_string(minor) +
                     "\nE: SUBSYSTEM=tty\nE: ID_BUS=usb\nE: ID_VENDOR_ID=" + unit.vendorId +
                     "\nE: ID_MODEL_ID=" + unit.productId + "\n";
  if (!unit.serial.empty()) text += "E: ID_SERIAL_SHORT=" + unit.serial + "\n";
  text += "E: ID_PATH=" + UsbBench::IdPath(unit.usbPort) + "\nE: ID_USB_DRIVER=" + unit.driver +
          "\nE: ID_USB_INTERFACE_NUM=00\n";
  return text;
}

std::string Reason(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Writes what the fd takes now; the rest stays in pending.
void WriteSome(int fd, std::string& pending) {
  while (!pending.empty()) {
    const ssize_t n = ::write(fd, pending.data(), pending.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    pending.erase(0, static_cast<std::size_t>(n));
  }
}

}  // namespace

struct UsbBench::Device {
  MockUsbUnit unit;
  std::string tty;      // the terminal's current name; empty while the device is out
  std::string ttyPath;  // its place in the mocked tree
  int plugs = 0;
  bool usbAdded = false;  // the USB device and its interface are in the tree
  int master = -1;        // the terminal's other end
  int keep = -1;          // the terminal itself, held so that programs may close it
  int line = -1;          // the simulated unit's line
  fs::path lineDevice;
  bool lineDown = false;   // the simulated line hung up; waiting for it to come back
  bool outByLine = false;  // pulled out because the line hung up: back with the line
  std::string toUsb;       // from the unit, for the program
  std::string toLine;      // from the program, for the unit
};

std::string UsbBench::IdPath(const std::string& usbPort) {
  // "1-2.3" is port 2.3 of bus 1.
  const std::size_t dash = usbPort.find('-');
  return "pci-0000:00:14.0-usb-0:" + usbPort.substr(dash + 1) + ":1.0";
}

UsbBench::UsbBench() {
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload == nullptr || std::strstr(preload, "umockdev") == nullptr) {
    error_ = "not running under umockdev-wrapper";
    return;
  }
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    error_ = Reason("pipe2");
    return;
  }
  UMockdevTestbed* testbed = umockdev_testbed_new();
  testbed_ = testbed;
  gchar* root = umockdev_testbed_get_root_dir(testbed);
  root_ = root;
  g_free(root);
  std::error_code ec;
  fs::create_directories(fs::path(root_) / "dev", ec);
  thread_ = std::thread([this] { Run(); });
}

UsbBench::~UsbBench() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
    thread_.join();
  }
  for (const auto& device : devices_) {
    CloseFd(device->master);
    CloseFd(device->keep);
    CloseFd(device->line);
  }
  if (testbed_ != nullptr) g_object_unref(static_cast<UMockdevTestbed*>(testbed_));
  CloseFd(wake_[0]);
  CloseFd(wake_[1]);
}

void UsbBench::OnThread(const std::function<void()>& run) {
  Job job{&run};
  std::unique_lock lock(mutex_);
  jobs_.push_back(&job);
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
  done_.wait(lock, [&] { return job.done; });
}

std::string UsbBench::Plug(const MockUsbUnit& unit) {
  if (!error_.empty()) return error_;
  std::string result;
  OnThread([&] {
    auto same = [&](const std::unique_ptr<Device>& d) { return d->unit.usbPort == unit.usbPort; };
    auto found = std::find_if(devices_.begin(), devices_.end(), same);
    Device* device = found != devices_.end() ? found->get() : nullptr;
    if (device == nullptr) {
      auto fresh = std::make_unique<Device>();
      fresh->unit = unit;
      std::error_code ec;
      fresh->lineDevice = fs::read_symlink(unit.line, ec);
      if (ec) {
        result = unit.line.string() + ": " + ec.message();
        return;
      }
      fresh->line = ::open(fresh->lineDevice.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fresh->line < 0) {
        result = Reason(fresh->lineDevice.c_str());
        return;
      }
      device = fresh.get();
      devices_.push_back(std::move(fresh));
    } else if (device->master >= 0) {
      result = unit.tty + ": plugged in already as " + device->tty;
      return;
    }
    device->outByLine = false;
    result = DoPlug(*device, unit.tty);
  });
  return result;
}

void UsbBench::Unplug(const std::string& tty) {
  OnThread([&] {
    if (Device* device = Current(tty)) DoUnplug(*device);
  });
}

UsbBench::Device* UsbBench::Current(const std::string& tty) {
  for (const auto& device : devices_) {
    if (device->master >= 0 && device->tty == tty) return device.get();
  }
  return nullptr;
}

std::string UsbBench::TtyOf(const std::string& firstTty) const {
  std::lock_guard lock(mutex_);
  for (const auto& device : devices_) {
    if (device->unit.tty == firstTty) return device->tty;
  }
  return {};
}

int UsbBench::Plugs(const std::string& firstTty) const {
  std::lock_guard lock(mutex_);
  for (const auto& device : devices_) {
    if (device->unit.tty == firstTty) return device->plugs;
  }
  return 0;
}

std::string UsbBench::DoPlug(Device& device, const std::string& tty) {
  auto* testbed = static_cast<UMockdevTestbed*>(testbed_);
  int master = -1;
  int keep = -1;
  std::array<char, 128> ptyName{};
  if (::openpty(&master, &keep, ptyName.data(), nullptr, nullptr) != 0) return Reason("openpty");
  // Nothing the unit sends may come back to it before a program has set the line up.
  termios tio{};
  ::tcgetattr(keep, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(keep, TCSANOW, &tio);
  for (const int fd : {master, keep}) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);  // children must not hold the line up
  }
  // The node exists before the device manager tells of the device, as on a real system.
  const fs::path node = fs::path(root_) / "dev" / tty;
  ::unlink(node.c_str());
  if (::symlink(ptyName.data(), node.c_str()) != 0) {
    const std::string why = Reason(node.c_str());
    ::close(master);
    ::close(keep);
    return why;
  }
  std::string text;
  if (!rootHubAdded_) text += RootHubText() + "\n";
  if (!device.usbAdded) text += UsbDeviceText(device.unit) + "\n";
  text += TtyText(device.unit, tty, minor_++);
  GError* error = nullptr;
  // Sends the "add" events.
  if (!umockdev_testbed_add_from_string(testbed, text.c_str(), &error)) {
    std::string why = std::string("mocked device: ") + (error ? error->message : "?");
    if (error) g_error_free(error);
    ::close(master);
    ::close(keep);
    return why;
  }
  rootHubAdded_ = true;
  device.usbAdded = true;
  device.master = master;
  device.keep = keep;
  device.toUsb.clear();
  device.toLine.clear();
  std::lock_guard lock(mutex_);
  device.tty = tty;
  device.ttyPath = "/sys" + InterfacePath(device.unit) + "/tty/" + tty;
  ++device.plugs;
  return {};
}

void UsbBench::DoUnplug(Device& device) {
  auto* testbed = static_cast<UMockdevTestbed*>(testbed_);
  // The line goes first: a program that has the terminal open sees it hang up.
  CloseFd(device.master);
  CloseFd(device.keep);
  device.toUsb.clear();
  device.toLine.clear();
  std::string tty;
  {
    std::lock_guard lock(mutex_);
    tty.swap(device.tty);
  }
  ::unlink((fs::path(root_) / "dev" / tty).c_str());
  umockdev_testbed_uevent(testbed, device.ttyPath.c_str(), "remove");
  umockdev_testbed_remove_device(testbed, device.ttyPath.c_str());
}

void UsbBench::Relay(Device& device, short masterEvents, short lineEvents) {
  std::array<char, 4096> buffer;
  if (device.master >= 0 && (masterEvents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    const ssize_t n = ::read(device.master, buffer.data(), buffer.size());
    if (n > 0 && device.line >= 0 && !device.lineDown) {
      device.toLine.append(buffer.data(), static_cast<std::size_t>(n));
    }
  }
  if (device.line >= 0 && !device.lineDown && (lineEvents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    const ssize_t n = ::read(device.line, buffer.data(), buffer.size());
    if (n > 0) {
      if (device.master >= 0) device.toUsb.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      // The simulator pulled its cable: so does the device. The old line stays open until
      // the new one is there, so that the new one cannot get its number.
      device.lineDown = true;
      device.toLine.clear();
      if (device.master >= 0) {
        DoUnplug(device);
        device.outByLine = true;
      }
    }
  }
  if (device.master >= 0) WriteSome(device.master, device.toUsb);
  if (device.line >= 0 && !device.lineDown) WriteSome(device.line, device.toLine);
}

void UsbBench::FollowLine(Device& device) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(device.unit.line, ec);
  if (ec || target == device.lineDevice) return;
  const int line = ::open(target.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (line < 0) return;
  CloseFd(device.line);
  device.line = line;
  device.lineDevice = target;
  device.lineDown = false;
  if (device.outByLine) {
    device.outByLine = false;
    const std::string& tty =
        device.unit.returnsAs.empty() ? device.unit.tty : device.unit.returnsAs;
    DoPlug(device, tty);
  }
}

void UsbBench::Run() {
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    fds.push_back({wake_[0], POLLIN, 0});
    bool anyDown = false;
    for (const auto& device : devices_) {
      const short toUsb = device->toUsb.empty() ? 0 : POLLOUT;
      const short toLine = device->toLine.empty() ? 0 : POLLOUT;
      fds.push_back({device->master, static_cast<short>(POLLIN | toUsb), 0});
      const bool lineUp = device->line >= 0 && !device->lineDown;
      fds.push_back({lineUp ? device->line : -1, static_cast<short>(POLLIN | toLine), 0});
      anyDown = anyDown || device->lineDown;
    }
    if (::poll(fds.data(), fds.size(), anyDown ? kLineLookMs : 200) < 0 && errno != EINTR) {
      return;
    }

    std::vector<Job*> jobs;
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
      jobs.swap(jobs_);
    }
    char bytes[64];
    while (::read(wake_[0], bytes, sizeof bytes) > 0) {
    }
    if (!jobs.empty()) {
      for (Job* job : jobs) (*job->run)();
      std::lock_guard lock(mutex_);
      for (Job* job : jobs) job->done = true;
      done_.notify_all();
      continue;  // what poll said may be about descriptors the jobs closed
    }
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      Relay(*devices_[i], fds[1 + 2 * i].revents, fds[2 + 2 * i].revents);
    }
    for (const auto& device : devices_) {
      if (device->lineDown) FollowLine(*device);
    }
  }
}

}  // namespace velmir::test
