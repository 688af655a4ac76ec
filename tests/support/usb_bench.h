// Programmer units on mocked USB serial devices, for tests that run under umockdev's wrapper
// (tests/support/umockdev_wrap.sh): each device is a USB device with a CDC ACM-style terminal
// in the mocked device tree, its node a pseudo-terminal whose other end a relay joins to the
// line of a velmir-sim unit. A program under test (in this process, or a child, which inherits
// the mocked tree) lists, opens and watches these devices through the device manager exactly
// as on a station, and the simulated unit answers it.
//
// Plugging a device sends the device manager's "add" event once its node exists; pulling it
// hangs its line up (as a cable pulled out does) and then sends "remove". A unit whose
// simulated line hangs up (the simulator's replug faults) is pulled out with it, and plugged
// in again when the simulator brings the line back under its port table entry.
//
// One thread does all of it (the relay, the mocked tree's changes); the test's calls wait
// until that thread has done what they ask.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmir::test {

// Who a mocked USB device is and whose line it carries.
struct MockUsbUnit {
  std::string tty;      // the terminal's name, "ttyACM0"
  std::string usbPort;  // the kernel's name of the USB device (its port chain), "1-2"
  std::string serial;   // the USB serial number; empty: the device has none
  std::string vendorId = "0483";
  std::string productId = "5740";
  std::string driver = "cdc_acm";
  std::filesystem::path line;  // the simulator's port table entry whose line it carries
  // The name the terminal gets when the device comes back after the simulator's line hung up
  // (a kernel names it anew while a program still holds the old node); empty: the same name.
  std::string returnsAs;
};

class UsbBench {
 public:
  // Not usable (Error() says why) unless the process runs under umockdev's wrapper.
  UsbBench();
  ~UsbBench();
  UsbBench(const UsbBench&) = delete;
  UsbBench& operator=(const UsbBench&) = delete;

  const std::string& Error() const { return error_; }

  // The device appears with its terminal named unit.tty; empty, or why it could not. A device
  // plugged in again keeps what it was given the first time (its USB port and identity).
  std::string Plug(const MockUsbUnit& unit);
  // The device named tty (its current terminal name) is pulled out.
  void Unplug(const std::string& tty);
  // The current terminal name of the device first plugged in as firstTty; empty while it is
  // out.
  std::string TtyOf(const std::string& firstTty) const;
  // How often the device first plugged in as firstTty has been plugged in.
  int Plugs(const std::string& firstTty) const;

  // The physical port path the device manager gives a device on this USB port.
  static std::string IdPath(const std::string& usbPort);

 private:
  struct Device;
  struct Job {
    const std::function<void()>* run;
    bool done = false;
  };

  // Runs job on the relay thread and waits for it.
  void OnThread(const std::function<void()>& job);
  void Run();
  std::string DoPlug(Device& device, const std::string& tty);
  void DoUnplug(Device& device);
  void Relay(Device& device, short masterEvents, short lineEvents);
  void FollowLine(Device& device);
  Device* Current(const std::string& tty);

  std::string error_;
  void* testbed_ = nullptr;  // UMockdevTestbed, touched only on the relay thread
  std::string root_;         // the mocked tree's root folder
  bool rootHubAdded_ = false;
  int minor_ = 0;
  std::vector<std::unique_ptr<Device>> devices_;

  mutable std::mutex mutex_;  // guards jobs_, stop_ and the devices' names and counts
  std::condition_variable done_;
  std::vector<Job*> jobs_;
  bool stop_ = false;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace velmir::test
