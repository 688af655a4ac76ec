// What the adapter needs from the operating system beyond QSerialPort: the exclusive lock
// that keeps a held port out of the port list, the lost-device probe and the driver's
// line-error counters. One implementation per platform, chosen by CMake.
#pragma once

#include <QSerialPort>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

namespace velmir::link::detail {

// QSerialPort::handle()'s type (a descriptor here); QSerialPort keeps the name private.
using NativeHandle = decltype(std::declval<const QSerialPort&>().handle());

// Opens the device and takes the exclusive lock that a trial open tests. Returns the
// lock's handle, or -1 when the device cannot be opened or someone holds the lock.
int LockDevice(const std::filesystem::path& device);
void UnlockDevice(int lock);

// True when the device behind an open handle is gone: hung up, errored or closed under us.
bool HandleLost(NativeHandle handle);

// The driver's running counts of line errors.
struct LineCounters {
  std::uint32_t frame = 0;
  std::uint32_t parity = 0;
  std::uint32_t overrun = 0;
  std::uint32_t brk = 0;
};
// nullopt when the driver keeps no counts (pseudo-terminals, for instance).
std::optional<LineCounters> ReadLineCounters(NativeHandle handle);
// The LineError flags for every count that grew from before to now.
std::uint32_t LineErrorsSince(const LineCounters& before, const LineCounters& now);

}  // namespace velmir::link::detail
