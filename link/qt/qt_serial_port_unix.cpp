/*
 * Makes the Linux calls behind a port: an advisory lock, a probe that tells a lost device from a
 * passing error, and the driver's line-error counts. The descriptor that LockDevice returns is
 * itself the lock, so it has to stay open until UnlockDevice closes it.
 */
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "link/qt/port_handle.h"

namespace velmir::link::detail {

int LockDevice(const std::filesystem::path& device) {
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  // An advisory lock rather than the terminal's exclusive mode, which root ignores.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void UnlockDevice(int lock) {
  if (lock >= 0) ::close(lock);
}

bool HandleLost(NativeHandle handle) {
  pollfd p{handle, POLLIN | POLLOUT, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, 0);
  } while (rc < 0 && errno == EINTR);
  // A ready port proves nothing by itself, so only the hang-up, error and invalid flags count as
  // loss. A poll that fails outright is not taken as loss.
  if (rc != 0) return rc > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  // Nothing ready at all: a hung-up terminal would refuse terminal requests.
  termios tio{};
  if (::tcgetattr(handle, &tio) != 0) {
    return errno == EIO || errno == ENXIO || errno == ENODEV || errno == EBADF;
  }
  return false;
}

std::optional<LineCounters> ReadLineCounters(NativeHandle handle) {
  serial_icounter_struct counts{};
  if (::ioctl(handle, TIOCGICOUNT, &counts) != 0) return std::nullopt;
  LineCounters out;
  out.frame = static_cast<std::uint32_t>(counts.frame);
  out.parity = static_cast<std::uint32_t>(counts.parity);
  // Cast before adding, so large counts wrap instead of overflowing a signed int.
  out.overrun =
      static_cast<std::uint32_t>(counts.overrun) + static_cast<std::uint32_t>(counts.buf_overrun);
  out.brk = static_cast<std::uint32_t>(counts.brk);
  return out;
}

}  // namespace velmir::link::detail
