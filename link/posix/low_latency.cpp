#include "link/posix/low_latency.h"

#include "files/system_reason.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string_view>

namespace velmir::link::posix {
namespace {

namespace fs = std::filesystem;

// The bridge's timer in milliseconds: the shortest it takes.
constexpr std::string_view kTimerValue = "1";

// The sysfs tty entry's device lies under a USB host controller ("usb1", ...).
bool IsUsbBridge(const fs::path& root, const fs::path& ttyEntry) {
  std::error_code ec;
  const fs::path device = fs::canonical(ttyEntry / "device", ec);
  if (ec) return false;
  const fs::path realRoot = fs::canonical(root, ec);
  if (ec) return false;
  for (const fs::path& part : device.lexically_relative(realRoot)) {
    const std::string name = part.string();
    if (name.starts_with("usb")) return true;
  }
  return false;
}

// The device file with its links followed (by-id, by-serial, ...): the last one names the
// kernel's device. Only links are followed, by reading them: resolving the whole path
// (realpath) is more than the name needs, and device-mocking libraries used in tests do not
// all get it right for a node that links out of their tree.
fs::path FollowLinks(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(path, ec)) break;
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) break;
    path = (target.is_absolute() ? target : path.parent_path() / target).lexically_normal();
  }
  return path;
}

// Writes the attribute in place: a kernel attribute is a value, not a file, so it is not
// replaced as the safe writer replaces files. "" or why not.
std::string WriteAttribute(const fs::path& file, std::string_view value) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return file.string() + ": " + files::SystemReason(errno);
  const ssize_t n = ::write(fd, value.data(), value.size());
  const int err = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(value.size())) {
    return file.string() + ": " + (n < 0 ? files::SystemReason(err) : std::string("short write"));
  }
  return {};
}

}  // namespace

const LowLatencySystem& SystemLowLatency() {
  static const LowLatencySystem system{
      "/sys", [](int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }};
  return system;
}

LowLatencyOutcome MakeLowLatency(int fd, const fs::path& device, const LowLatencySystem& system) {
  LowLatencyOutcome outcome;
  const fs::path real = FollowLinks(device);
  const std::string name = real.filename().string();
  const fs::path ttyEntry = system.sysfsRoot / "class" / "tty" / name;
  if (name.empty() || !IsUsbBridge(system.sysfsRoot, ttyEntry)) return outcome;
  outcome.usbBridge = true;

  std::string whyNot;
  serial_struct serial{};
  if (system.ioctl(fd, TIOCGSERIAL, &serial) != 0) {
    whyNot = "low latency mode: " + files::SystemReason(errno);
  } else if ((serial.flags & ASYNC_LOW_LATENCY) != 0) {
    outcome.lowLatencyMode = true;
  } else {
    serial.flags |= ASYNC_LOW_LATENCY;
    if (system.ioctl(fd, TIOCSSERIAL, &serial) == 0) {
      outcome.lowLatencyMode = true;
    } else {
      whyNot = "low latency mode: " + files::SystemReason(errno);
    }
  }

  const fs::path timers[] = {
      ttyEntry / "device" / "latency_timer",
      system.sysfsRoot / "bus" / "usb-serial" / "devices" / name / "latency_timer"};
  std::string timerWhy = "no latency timer";
  std::error_code ec;
  for (const fs::path& timer : timers) {
    if (!fs::exists(timer, ec)) continue;
    timerWhy = WriteAttribute(timer, kTimerValue);
    outcome.latencyTimer = timerWhy.empty();
    break;
  }
  if (!outcome.lowLatencyMode && !outcome.latencyTimer) {
    outcome.note =
        real.string() + ": replies may come up to 16 ms late (" + whyNot + "; " + timerWhy + ")";
  }
  return outcome;
}

void MakeLowLatencyOnce(int fd, const fs::path& device,
                        const std::function<void(const std::string&)>& note,
                        const LowLatencySystem& system) {
  static std::set<std::string> told;
  const LowLatencyOutcome outcome = MakeLowLatency(fd, device, system);
  if (outcome.note.empty() || !note) return;
  if (!told.insert(device.string()).second) return;
  note(outcome.note);
}

std::function<void(const std::string&)>& LowLatencyNotes() {
  static std::function<void(const std::string&)> notes = [](const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
  };
  return notes;
}

}  // namespace velmir::link::posix
