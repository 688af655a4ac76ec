// USB serial bridges that hand short replies on at once. A bridge holds what it received
// until its buffer fills or its latency timer runs out (16 ms by default on common FTDI
// bridges), and the driver may hand bytes to the terminal layer late unless it runs in low
// latency mode. A unit's replies and production reports are short, so each Download round
// trip would wait for that timer.
//
// Contract:
//  - MakeLowLatency() is called once per open of a port's device. Ports whose device is no
//    USB serial bridge (pseudo-terminals, built-in UARTs) are left alone.
//  - On a USB bridge it sets the driver's low latency mode (ASYNC_LOW_LATENCY through
//    TIOCGSERIAL / TIOCSSERIAL) and, where the device exposes it, the bridge's latency timer
//    to 1 ms through sysfs (<root>/class/tty/<name>/device/latency_timer, or
//    <root>/bus/usb-serial/devices/<name>/latency_timer).
//  - Neither is an error: the port works without them, only slower. When neither could be
//    set, the returned note says why; the port reports it once per device name and run.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace velmir::link::posix {

struct LowLatencySystem {
  std::filesystem::path sysfsRoot = "/sys";
  // ioctl(fd, request, arg) as the system's: 0, or -1 with errno set.
  std::function<int(int fd, unsigned long request, void* arg)> ioctl;
};

// The real system: /sys and ::ioctl.
const LowLatencySystem& SystemLowLatency();

struct LowLatencyOutcome {
  bool usbBridge = false;
  bool lowLatencyMode = false;  // ASYNC_LOW_LATENCY is set
  bool latencyTimer = false;    // the bridge's timer is 1 ms
  std::string note;             // why neither could be set ("" when one could)
};

// device: the port's device file, e.g. /dev/ttyUSB0 (its links are followed).
LowLatencyOutcome MakeLowLatency(int fd, const std::filesystem::path& device,
                                 const LowLatencySystem& system = SystemLowLatency());

// MakeLowLatency(), and its note, if any, told once per device name through note.
void MakeLowLatencyOnce(int fd, const std::filesystem::path& device,
                        const std::function<void(const std::string&)>& note,
                        const LowLatencySystem& system = SystemLowLatency());

// Where the ports tell their once-per-device notes: standard error unless a program
// chooses otherwise.
std::function<void(const std::string&)>& LowLatencyNotes();

}  // namespace velmir::link::posix
