#include "link/posix/terminal.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "link/serial_port.h"

namespace velmir::link::posix {

int LockDevice(const std::filesystem::path& device) {
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  // An advisory lock rather than the terminal's exclusive mode, which root ignores.
  if (::isatty(fd) != 1 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

void CloseDevice(int fd) {
  if (fd >= 0) ::close(fd);
}

bool ApplyLinkSettings(int fd) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return false;
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CRTSCTS);
  tio.c_cflag |= CS8 | CSTOPB | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | IGNPAR | IGNBRK | BRKINT);
  // Bytes in error and breaks are marked in the stream (line_marks.h) instead of passing
  // unnoticed; without parity nothing else is checked.
  tio.c_iflag |= INPCK | PARMRK;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, B1000000) != 0 || ::cfsetospeed(&tio, B1000000) != 0) return false;
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) return false;
  // Modem lines and flushing may be unsupported (pseudo-terminals); that is no reason to fail.
  int lines = TIOCM_DTR | TIOCM_RTS;
  (void)::ioctl(fd, TIOCMBIC, &lines);
  (void)::tcflush(fd, TCIOFLUSH);
  return true;
}

bool DeviceLost(int fd) {
  pollfd p{fd, POLLIN | POLLOUT, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, 0);
  } while (rc < 0 && errno == EINTR);
  if (rc != 0) return rc > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  // Nothing ready at all: a hung-up terminal would refuse terminal requests.
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    return errno == EIO || errno == ENXIO || errno == ENODEV || errno == EBADF;
  }
  return false;
}

std::optional<LineCounters> ReadLineCounters(int fd) {
  serial_icounter_struct counts{};
  if (::ioctl(fd, TIOCGICOUNT, &counts) != 0) return std::nullopt;
  LineCounters out;
  out.frame = static_cast<std::uint32_t>(counts.frame);
  out.parity = static_cast<std::uint32_t>(counts.parity);
  out.overrun =
      static_cast<std::uint32_t>(counts.overrun) + static_cast<std::uint32_t>(counts.buf_overrun);
  out.brk = static_cast<std::uint32_t>(counts.brk);
  return out;
}

std::uint32_t LineErrorsSince(const LineCounters& before, const LineCounters& now) {
  std::uint32_t mask = 0;
  if (now.frame != before.frame) mask |= kLineFraming;
  if (now.parity != before.parity) mask |= kLineParity;
  if (now.overrun != before.overrun) mask |= kLineOverrun;
  if (now.brk != before.brk) mask |= kLineBreak;
  return mask;
}

}  // namespace velmir::link::posix
