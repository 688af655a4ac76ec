#include "link/port_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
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

std::string ErrnoText(int err) {
  return std::strerror(err);
}

// Names become file names in the table folder and in /dev, so nothing that could step out
// of the folder (or hide as a dot file next to our temporary links) is accepted.
bool IsValidName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) return false;
  return name.find("..") == std::string::npos;
}

bool IsUsbSerialName(const std::string& name) {
  for (const std::string prefix : {"ttyUSB", "ttyACM"}) {
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) {
      return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                         [](char c) { return c >= '0' && c <= '9'; });
    }
  }
  return false;
}

// The /dev node of a USB serial device name, when that device exists.
std::optional<fs::path> UsbDevice(const std::string& name) {
  if (!IsUsbSerialName(name)) return std::nullopt;
  fs::path device = fs::path("/dev") / name;
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return std::nullopt;
  return device;
}

// Name order that puts ttyUSB2 before ttyUSB10: digit runs compare by value.
bool NameLess(const std::string& a, const std::string& b) {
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

// A folder may steer the programs to a device only if nobody but this user can change it.
bool CheckTrusted(int fd, const fs::path& path, std::string* error) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    SetError(error, "Cannot inspect port table folder " + path.string() + ": " + ErrnoText(errno));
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
    SetError(error, "Cannot create port table folder " + path.string() + ": " + ErrnoText(errno));
    return Fd();
  }
  Fd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    const int err = errno;
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      SetError(error, "Port table folder " + path.string() + " is a symbolic link");
    } else {
      SetError(error, "Cannot open port table folder " + path.string() + ": " + ErrnoText(err));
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
      SetError(error, "Cannot create folder " + sofar.string() + ": " + ErrnoText(errno));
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
    SetError(error, "Cannot open folder " + base.string() + ": " + ErrnoText(errno));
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

std::vector<std::string> ListFolder(int dirFd, bool (*keep)(const std::string&, unsigned char)) {
  std::vector<std::string> names;
  const int dupFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (dupFd < 0) return names;
  DIR* dir = ::fdopendir(dupFd);
  if (!dir) {
    ::close(dupFd);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (keep(name, entry->d_type)) names.push_back(std::move(name));
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end(), NameLess);
  return names;
}

}  // namespace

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
  if (!IsValidName(name)) {
    SetError(error, "Invalid port name \"" + name + "\"");
    return false;
  }
  if (device.empty()) {
    SetError(error, "No device given for port " + name);
    return false;
  }
  Fd table = OpenTable(true, error);
  if (!table.valid()) return false;

  // A link made under a temporary name and renamed over the old entry replaces it in one
  // step: a reader sees the old device or the new one, never no entry.
  static std::atomic<unsigned> counter{0};
  const std::string temp = "." + name + ".new-" + std::to_string(::getpid()) + "-" +
                           std::to_string(counter.fetch_add(1));
  std::error_code ec;
  const fs::path target = device.is_absolute() ? device : fs::absolute(device, ec);
  if (ec) {
    SetError(error, "Cannot make device path " + device.string() + " absolute: " + ec.message());
    return false;
  }
  if (::symlinkat(target.c_str(), table.get(), temp.c_str()) != 0) {
    SetError(error, "Cannot create port entry " + (PortTableDir() / name).string() + ": " +
                        ErrnoText(errno));
    return false;
  }
  if (::renameat(table.get(), temp.c_str(), table.get(), name.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(table.get(), temp.c_str(), 0);
    SetError(error, "Cannot create port entry " + (PortTableDir() / name).string() + ": " +
                        ErrnoText(err));
    return false;
  }
  return true;
}

void UnregisterPort(const std::string& name) {
  if (!IsValidName(name)) return;
  Fd table = OpenTable(false, nullptr);
  if (!table.valid()) return;
  struct stat st {};
  if (::fstatat(table.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    ::unlinkat(table.get(), name.c_str(), 0);
  }
}

std::optional<fs::path> ResolvePortDevice(const std::string& name) {
  if (!IsValidName(name)) return std::nullopt;
  if (std::optional<fs::path> usb = UsbDevice(name)) return usb;
  Fd table = OpenTable(false, nullptr);
  if (!table.valid()) return std::nullopt;
  return ReadEntry(table.get(), name);
}

bool TrialOpen(const fs::path& device) {
  Fd fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return false;
  // Only a terminal can be set up as a serial port; the lock is what a port held open by
  // this or another of our programs carries (the kernel's exclusive mode does not stop root).
  return ::isatty(fd.get()) == 1 && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

void EnumSerialPorts(PortBox& box) {
  std::vector<std::string> listed;
  Fd devFd(::open("/dev", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (devFd.valid()) {
    for (const std::string& name : ListFolder(
             devFd.get(), [](const std::string&n, unsigned char) { return IsUsbSerialName(n); })) {
      if (TrialOpen(fs::path("/dev") / name)) listed.push_back(name);
    }
  }

  Fd table = OpenTable(false, nullptr);
  if (table.valid()) {
    for (const std::string& name :
         ListFolder(table.get(), [](const std::string&n, unsigned char type) {
           return IsValidName(n) && (type == DT_LNK || type == DT_UNKNOWN);
         })) {
      // A USB device of the same name shadows the entry, as it does in ResolvePortDevice.
      if (UsbDevice(name)) continue;
      const std::optional<fs::path> device = ReadEntry(table.get(), name);
      if (device && TrialOpen(*device)) listed.push_back(name);
    }
  }

  box.items.insert(box.items.end(), listed.begin(), listed.end());
  box.text = box.items.empty() ? kNoDeviceAvailable : box.items.back();
}

}  // namespace velmir::link
