#include "link/port_table.h"

#include "files/system_reason.h"
#include "link/display_text.h"
#include "link/usb_ports.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace velmir::link {
namespace {

namespace fs = std::filesystem;

// Owns one file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// A folder may steer the programs to a device only if nobody but this user can change it.
bool CheckTrusted(int fd, const fs::path& path, std::string* error) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    SetError(error, "Cannot inspect port table folder " + path.string() + ": " +
                        files::SystemReason(errno));
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetError(error, "Port table folder " + path.string() + " is not a folder");
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    SetError(error, "Port table folder " + path.string() + " is not owned by this user");
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    SetError(error, "Port table folder " + path.string() + " is writable by group or others");
    return false;
  }
  return true;
}

// Opens dir/name as a folder without following a symbolic link, creating it first when asked.
Fd OpenTrustedChild(int dirFd, const fs::path& dirPath, const std::string& name, bool create,
                    std::string* error) {
  const fs::path path = dirPath / name;
  if (create && ::mkdirat(dirFd, name.c_str(), 0700) != 0 && errno != EEXIST) {
    SetError(error, "Cannot create port table folder " + path.string() + ": " +
                        files::SystemReason(errno));
    return Fd();
  }
  Fd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    const int err = errno;
    if (!create && err == ENOENT) return Fd();  // no table yet: nothing to say
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      SetError(error, "Port table folder " + path.string() + " is a symbolic link");
    } else {
      SetError(error,
               "Cannot open port table folder " + path.string() + ": " + files::SystemReason(err));
    }
    return Fd();
  }
  if (!CheckTrusted(fd.get(), path, error)) return Fd();
  return fd;
}

// Creates the missing folders of base with mode 0700 (the base is the user's runtime folder
// or /tmp, which normally exist already).
bool EnsureBase(const fs::path& base, std::string* error) {
  fs::path sofar;
  for (const fs::path& part : base) {
    sofar /= part;
    if (::mkdir(sofar.c_str(), 0700) != 0 && errno != EEXIST) {
      SetError(error, "Cannot create folder " + sofar.string() + ": " + files::SystemReason(errno));
      return false;
    }
  }
  return true;
}

// The port table folder, opened and checked; an invalid Fd when it is missing or untrusted.
// Everything below works relative to this descriptor so a folder swapped after the check
// is never used.
Fd OpenTable(bool create, std::string* error) {
  const fs::path dir = PortTableDir();
  const fs::path parent = dir.parent_path();
  const fs::path base = parent.parent_path();
  if (create && !EnsureBase(base, error)) return Fd();
  Fd baseFd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!baseFd.valid()) {
    if (!create && errno == ENOENT) return Fd();
    SetError(error, "Cannot open folder " + base.string() + ": " + files::SystemReason(errno));
    return Fd();
  }
  Fd parentFd = OpenTrustedChild(baseFd.get(), base, parent.filename().string(), create, error);
  if (!parentFd.valid()) return Fd();
  return OpenTrustedChild(parentFd.get(), parent, dir.filename().string(), create, error);
}

// The device behind the table entry name, or nullopt when it is not a symbolic link.
std::optional<fs::path> ReadEntry(int tableFd, const std::string& name) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlinkat(tableFd, name.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  fs::path device(target);
  if (device.is_relative()) device = PortTableDir() / device;
  return device;
}

std::string OwnerName(const std::string& name) {
  return "." + name + ".owner";
}

// A process as the owner record names it: the pid and the kernel's start time of that
// process, so that a pid handed to a new process after the old one ended does not count.
struct Owner {
  pid_t pid = 0;
  unsigned long long start = 0;  // 0: unknown (no /proc)
};

// Parses a decimal number that fills text; no exceptions, nothing out of range.
template <typename T>
bool ParseNumber(std::string_view text, T& value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Field 22 of /proc/<pid>/stat: when the process started, in clock ticks after boot.
unsigned long long StartTime(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return 0;
  char buf[1024];
  const ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
  if (n <= 0) return 0;
  const std::string_view text(buf, static_cast<std::size_t>(n));
  // The command name in parentheses may hold blanks and parentheses: count from the last ')'.
  std::size_t pos = text.rfind(')');
  if (pos == std::string_view::npos) return 0;
  ++pos;
  for (int field = 3; field <= 22; ++field) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    const std::size_t end = std::min(text.find(' ', pos), text.size());
    if (field == 22) {
      unsigned long long value = 0;
      return ParseNumber(text.substr(pos, end - pos), value) ? value : 0;
    }
    pos = end;
  }
  return 0;
}

// This process; looked up again after a fork, whose child is another registrar.
Owner Self() {
  static Owner self;
  const pid_t pid = ::getpid();
  if (self.pid != pid) self = {pid, StartTime(pid)};
  return self;
}

std::string OwnerText(const Owner& owner) {
  return std::to_string(owner.pid) + " " + std::to_string(owner.start);
}

std::optional<Owner> ReadOwner(int tableFd, const std::string& name) {
  char buf[64];
  const ssize_t n = ::readlinkat(tableFd, OwnerName(name).c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
  const std::string_view text(buf, static_cast<std::size_t>(n));
  const std::size_t blank = text.find(' ');
  Owner owner;
  if (blank == std::string_view::npos || !ParseNumber(text.substr(0, blank), owner.pid) ||
      !ParseNumber(text.substr(blank + 1), owner.start) || owner.pid <= 0) {
    return std::nullopt;
  }
  return owner;
}

bool IsSelf(const Owner& owner) {
  return owner.pid == Self().pid && owner.start == Self().start;
}

bool IsRunning(const Owner& owner) {
  if (IsSelf(owner)) return true;
  if (::kill(owner.pid, 0) != 0 && errno == ESRCH) return false;
  const unsigned long long start = StartTime(owner.pid);
  // Without /proc the pid is all there is to go by.
  return start == 0 || owner.start == 0 || start == owner.start;
}

// Holds the folder's lock: registering, unregistering and cleaning never interleave.
class TableLock {
 public:
  explicit TableLock(int tableFd) : fd_(tableFd) {
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~TableLock() { ::flock(fd_, LOCK_UN); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

 private:
  int fd_;
};

void RemoveEntry(int tableFd, const std::string& name) {
  struct stat st {};
  if (::fstatat(tableFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    ::unlinkat(tableFd, name.c_str(), 0);
  }
  ::unlinkat(tableFd, OwnerName(name).c_str(), 0);
}

// Makes name a link to target in one step (a reader sees the old link or the new one).
bool PlaceLink(int tableFd, const std::string& name, const std::string& target,
               std::string* error) {
  static std::atomic<unsigned> counter{0};
  const std::string temp =
      "." + name + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  if (::symlinkat(target.c_str(), tableFd, temp.c_str()) != 0) {
    SetError(error, "Cannot create port entry " + (PortTableDir() / name).string() + ": " +
                        files::SystemReason(errno));
    return false;
  }
  if (::renameat(tableFd, temp.c_str(), tableFd, name.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(tableFd, temp.c_str(), 0);
    SetError(error, "Cannot create port entry " + (PortTableDir() / name).string() + ": " +
                        files::SystemReason(err));
    return false;
  }
  return true;
}

enum class Claim { kTaken, kFree, kOurs };

// Under the lock: who holds name. An entry of an ended process is removed on the way.
Claim ClaimState(int tableFd, const std::string& name) {
  const std::optional<Owner> owner = ReadOwner(tableFd, name);
  if (owner && IsSelf(*owner)) return Claim::kOurs;
  if (owner && IsRunning(*owner)) return Claim::kTaken;
  RemoveEntry(tableFd, name);
  return Claim::kFree;
}

// Under the lock: the owner record first, then the entry, so an entry never shows without
// the process that answers for it.
bool WriteEntry(int tableFd, const std::string& name, const fs::path& device, std::string* error) {
  std::error_code ec;
  const fs::path target = device.is_absolute() ? device : fs::absolute(device, ec);
  if (ec) {
    SetError(error, "Cannot make device path " + device.string() + " absolute: " + ec.message());
    return false;
  }
  if (!PlaceLink(tableFd, OwnerName(name), OwnerText(Self()), error)) return false;
  if (!PlaceLink(tableFd, name, target.string(), error)) {
    ::unlinkat(tableFd, OwnerName(name).c_str(), 0);
    return false;
  }
  return true;
}

std::vector<std::string> ListFolder(int dirFd, bool (*keep)(const std::string&, unsigned char)) {
  std::vector<std::string> names;
  const int dupFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (dupFd < 0) return names;
  DIR* dir = ::fdopendir(dupFd);
  if (!dir) {
    ::close(dupFd);
    return names;
  }
  // The duplicate shares its position with dirFd, which an earlier listing left at the end.
  ::rewinddir(dir);
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (keep(name, entry->d_type)) names.push_back(std::move(name));
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end(), PortNameLess);
  return names;
}

// A table entry's device, checked as far as it can be without opening it.
std::optional<fs::path> CheckedEntryDevice(int tableFd, const std::string& name,
                                           std::string* problem) {
  const std::optional<Owner> owner = ReadOwner(tableFd, name);
  if (!owner || !IsRunning(*owner)) return std::nullopt;
  std::optional<fs::path> device = ReadEntry(tableFd, name);
  if (!device) return std::nullopt;
  struct stat st {};
  if (::stat(device->c_str(), &st) != 0) {
    SetError(problem, device->string() + ": " + files::SystemReason(errno));
    return std::nullopt;
  }
  if (!S_ISCHR(st.st_mode)) {
    SetError(problem, device->string() + ": not a character device");
    return std::nullopt;
  }
  if (st.st_uid != ::geteuid()) {
    SetError(problem, device->string() + ": the device belongs to another user");
    return std::nullopt;
  }
  return device;
}

bool IsValidEntryName(const std::string& name, unsigned char type) {
  return IsValidPortName(name) && (type == DT_LNK || type == DT_UNKNOWN);
}

}  // namespace

bool IsValidPortName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) return false;
  return name.find("..") == std::string::npos;
}

fs::path PortTableDir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return fs::path(runtime) / "velmir" / "ports";
  return fs::path("/tmp") / ("velmir-" + std::to_string(::geteuid())) / "ports";
}

std::optional<fs::path> EnsurePortTableDir(std::string* error) {
  if (!OpenTable(true, error).valid()) return std::nullopt;
  return PortTableDir();
}

bool RegisterPort(const std::string& name, const fs::path& device, std::string* error) {
  if (!IsValidPortName(name) || !IsDisplaySafe(name)) {
    SetError(error, "Invalid port name \"" + EscapeForDisplay(name) + "\"");
    return false;
  }
  if (device.empty()) {
    SetError(error, "No device given for port " + name);
    return false;
  }
  Fd table = OpenTable(true, error);
  if (!table.valid()) return false;
  TableLock lock(table.get());
  if (ClaimState(table.get(), name) == Claim::kTaken) {
    const std::optional<Owner> owner = ReadOwner(table.get(), name);
    SetError(error, "Port " + name + " is registered by running process " +
                        std::to_string(owner ? owner->pid : 0));
    return false;
  }
  return WriteEntry(table.get(), name, device, error);
}

std::optional<std::string> RegisterNextPort(const std::string& prefix, const fs::path& device,
                                            std::string* error) {
  if (device.empty()) {
    SetError(error, "No device given for port " + prefix);
    return std::nullopt;
  }
  Fd table = OpenTable(true, error);
  if (!table.valid()) return std::nullopt;
  TableLock lock(table.get());
  constexpr int kMostNumbers = 9999;
  for (int n = 1; n <= kMostNumbers; ++n) {
    const std::string name = prefix + std::to_string(n);
    if (!IsValidPortName(name) || !IsDisplaySafe(name)) {
      SetError(error, "Invalid port name \"" + EscapeForDisplay(name) + "\"");
      return std::nullopt;
    }
    if (ClaimState(table.get(), name) != Claim::kFree) continue;
    if (!WriteEntry(table.get(), name, device, error)) return std::nullopt;
    return name;
  }
  SetError(error, "No free port name " + prefix + "1 to " + prefix + std::to_string(kMostNumbers));
  return std::nullopt;
}

void UnregisterPort(const std::string& name) {
  if (!IsValidPortName(name)) return;
  Fd table = OpenTable(false, nullptr);
  if (!table.valid()) return;
  TableLock lock(table.get());
  const std::optional<Owner> owner = ReadOwner(table.get(), name);
  if (owner && !IsSelf(*owner) && IsRunning(*owner)) return;
  RemoveEntry(table.get(), name);
}

std::optional<fs::path> TableEntryDevice(const std::string& name) {
  if (!IsValidPortName(name)) return std::nullopt;
  Fd table = OpenTable(false, nullptr);
  if (!table.valid()) return std::nullopt;
  return CheckedEntryDevice(table.get(), name, nullptr);
}

std::vector<TableEntry> ReadPortTable(std::string* tableProblem) {
  std::vector<TableEntry> entries;
  Fd table = OpenTable(false, tableProblem);
  if (!table.valid()) return entries;
  // Entries of ended processes go first, so nobody else's terminal that got the same
  // number can turn up under the old name.
  {
    TableLock lock(table.get());
    for (const std::string& name : ListFolder(table.get(), IsValidEntryName)) {
      const std::optional<Owner> owner = ReadOwner(table.get(), name);
      if (!owner || !IsRunning(*owner)) RemoveEntry(table.get(), name);
    }
  }
  for (std::string& name : ListFolder(table.get(), IsValidEntryName)) {
    TableEntry entry;
    entry.device = CheckedEntryDevice(table.get(), name, &entry.problem);
    entry.name = std::move(name);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace velmir::link
