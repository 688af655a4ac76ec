#include "link/port_listing.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "files/system_reason.h"
#include "link/display_text.h"
#include "link/port_table.h"

namespace velmir::link {
namespace {

namespace fs = std::filesystem;

// The node of a USB serial device of this name, when the device manager knows one.
std::optional<fs::path> UsbDevice(const std::string& name) {
  std::optional<UsbTty> tty = FindUsbTty(name);
  if (!tty) return std::nullopt;
  return tty->device;
}

// Why an opened port's device may not be used, or "" when it may.
std::string DeviceProblem(int fd, bool requireOwner) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return "cannot inspect the device: " + files::SystemReason(errno);
  if (!S_ISCHR(st.st_mode)) return "not a character device";
  if (requireOwner && st.st_uid != ::geteuid()) return "the device belongs to another user";
  if (::isatty(fd) != 1) return "not a terminal";
  return {};
}

enum class Trial { kOpened, kInUse, kRefused, kDenied };

// Opens the device as the list's trial does; problem := why it is refused.
Trial TryDevice(const fs::path& device, bool requireOwner, std::string& problem) {
  // O_NONBLOCK: a device without carrier must not hang the listing.
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == EBUSY) return Trial::kInUse;
    problem = device.string() + ": " + files::SystemReason(err);
    return err == EACCES || err == EPERM ? Trial::kDenied : Trial::kRefused;
  }
  Trial trial = Trial::kRefused;
  problem = DeviceProblem(fd, requireOwner);
  if (!problem.empty()) {
    problem = device.string() + ": " + problem;
  } else {
    // Only a terminal can be set up as a serial port; the lock is what a port held open by
    // this or another of our programs carries (the kernel's exclusive mode does not stop
    // root).
    trial = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? Trial::kOpened : Trial::kInUse;
  }
  ::close(fd);
  return trial;
}

// The process holding the flock of device, from /proc/locks ("1: FLOCK ADVISORY WRITE
// <pid> <major>:<minor>:<inode> 0 EOF"; waiters' lines hold "->"); 0 when none is found.
int LockHolder(const fs::path& device) {
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0) return 0;
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return 0;
  int holder = 0;
  char line[256];
  while (holder == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
    char kind[16] = {};
    int pid = 0;
    unsigned major = 0;
    unsigned minor = 0;
    unsigned long long inode = 0;
    if (std::strstr(line, "->") != nullptr) continue;
    if (std::sscanf(line, "%*d: %15s %*s %*s %d %x:%x:%llu", kind, &pid, &major, &minor, &inode) !=
        5) {
      continue;
    }
    if (std::strcmp(kind, "FLOCK") == 0 && major == ::major(st.st_dev) &&
        minor == ::minor(st.st_dev) && inode == st.st_ino) {
      holder = pid;
    }
  }
  std::fclose(locks);
  return holder;
}

BusyPort BusyPortOf(const std::string& name, const fs::path& device) {
  BusyPort busy{EscapeForDisplay(name), LockHolder(device), {}};
  if (busy.holderPid > 0) {
    std::FILE* comm =
        std::fopen(("/proc/" + std::to_string(busy.holderPid) + "/comm").c_str(), "re");
    if (comm != nullptr) {
      char text[64] = {};
      if (std::fgets(text, sizeof text, comm) != nullptr) {
        std::string command(text);
        if (!command.empty() && command.back() == '\n') command.pop_back();
        busy.holderName = EscapeForDisplay(command);
      }
      std::fclose(comm);
    }
  }
  return busy;
}

}  // namespace

std::optional<fs::path> ResolvePortDevice(const std::string& name) {
  if (!IsValidPortName(name) || !IsDisplaySafe(name)) return std::nullopt;
  if (std::optional<fs::path> usb = UsbDevice(name)) return usb;
  return TableEntryDevice(name);
}

bool TrialOpen(const fs::path& device) {
  std::string problem;
  return TryDevice(device, false, problem) == Trial::kOpened;
}

std::vector<ListedPort> ListSerialPorts(PortListNotes* notes) {
  std::vector<ListedPort> listed;
  auto skip = [notes](const std::string& name, std::string reason, bool usb, bool denied = false,
                      const fs::path& device = {}) {
    if (notes) {
      notes->skipped.push_back({EscapeForDisplay(name), std::move(reason), usb, denied,
                                EscapeForDisplay(device.string())});
    }
  };

  std::vector<std::string> usbNames;
  for (UsbTty& tty : ListUsbTtys()) {
    usbNames.push_back(tty.name);
    // The kernel's names are plain; a name that is not could not be shown or typed.
    if (!IsDisplaySafe(tty.name)) continue;
    std::string problem;
    switch (TryDevice(tty.device, false, problem)) {
      case Trial::kOpened:
        listed.push_back({tty.name, tty.device, std::move(tty.identity)});
        break;
      case Trial::kRefused:
        skip(tty.name, problem, true, false, tty.device);
        break;
      case Trial::kDenied:
        skip(tty.name, problem, true, true, tty.device);
        break;
      case Trial::kInUse:
        if (notes) notes->busy.push_back(BusyPortOf(tty.name, tty.device));
        break;
    }
  }

  std::string tableProblem;
  std::vector<TableEntry> entries = ReadPortTable(&tableProblem);
  if (notes) notes->tableProblem = tableProblem;
  for (TableEntry& entry : entries) {
    const std::string& name = entry.name;
    if (!IsDisplaySafe(name)) {
      skip(name, "the name holds control characters or is not UTF-8", false);
      continue;
    }
    // A USB device of the same name shadows the entry, as it does in ResolvePortDevice.
    if (std::find(usbNames.begin(), usbNames.end(), name) != usbNames.end()) continue;
    if (!entry.device) {
      if (!entry.problem.empty()) skip(name, entry.problem, false);
      continue;
    }
    std::string problem;
    switch (TryDevice(*entry.device, true, problem)) {
      case Trial::kOpened:
        listed.push_back({name, *entry.device, std::nullopt});
        break;
      case Trial::kRefused:
      case Trial::kDenied:
        skip(name, problem, false, false, *entry.device);
        break;
      case Trial::kInUse:
        if (notes) notes->busy.push_back(BusyPortOf(name, *entry.device));
        break;
    }
  }
  return listed;
}

std::vector<std::string> PortNames(const std::vector<ListedPort>& ports) {
  std::vector<std::string> names;
  names.reserve(ports.size());
  for (const ListedPort& port : ports) names.push_back(port.name);
  return names;
}

}  // namespace velmir::link
