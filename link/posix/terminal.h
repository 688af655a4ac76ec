// What a serial port on a Linux terminal device needs from the system: the exclusive open
// that a trial open tests, the link's line settings, the lost-device probe and the driver's
// line-error counters.
//
// Contract:
//  - LockDevice() opens the device non-blocking and takes the exclusive advisory lock that
//    TrialOpen() (port_table.h) tests; -1 when the device cannot be opened, is no terminal
//    or someone holds the lock. The lock lives as long as that descriptor.
//  - ApplyLinkSettings() puts a terminal into raw mode at 1,000,000 baud, 8 data bits, no
//    parity, 2 stop bits, no flow control, modem lines low, with bytes received in error and
//    breaks marked in the stream (see line_marks.h). False (errno set) when the terminal
//    refuses the settings.
//  - DeviceLost() asks an open descriptor whether its device is gone (hung up, errored,
//    closed under us). It costs a system call or two: call it when something failed, never
//    per chunk.
//  - ReadLineCounters() reads the driver's running error counts (one ioctl); nullopt when the
//    driver keeps none, as pseudo-terminals do.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace velmir::link::posix {

int LockDevice(const std::filesystem::path& device);
// Closes a descriptor from LockDevice (and with it the lock); -1 is ignored.
void CloseDevice(int fd);

bool ApplyLinkSettings(int fd);

bool DeviceLost(int fd);

struct LineCounters {
  std::uint32_t frame = 0;
  std::uint32_t parity = 0;
  std::uint32_t overrun = 0;
  std::uint32_t brk = 0;
};
std::optional<LineCounters> ReadLineCounters(int fd);
// The LineError flags (serial_port.h) of every count that grew from before to now.
std::uint32_t LineErrorsSince(const LineCounters& before, const LineCounters& now);

}  // namespace velmir::link::posix
