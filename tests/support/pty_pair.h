// A pseudo-terminal pair for port tests: the slave plays the USB unit's port, the test
// speaks for the unit through the master (raw, non-blocking).
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace velmir::test {

using Bytes = std::vector<std::uint8_t>;

// n bytes in which every byte value occurs (0xC0, 0xDB and 0xFF included) once n >= 256.
inline Bytes Pattern(std::size_t n, std::uint8_t seed = 0) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
  return out;
}

class PtyPair {
 public:
  PtyPair() {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    path_ = ::ttyname(slave_);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // The master side must hand bytes through untouched as well.
    termios tio{};
    ::tcgetattr(master_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(master_, TCSANOW, &tio);
  }
  ~PtyPair() {
    CloseMaster();
    if (slave_ >= 0) ::close(slave_);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::filesystem::path& path() const { return path_; }
  int master() const { return master_; }
  int slave() const { return slave_; }
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // Hangs up the slave as the kernel does when a USB serial device is unplugged: a child
  // makes it its controlling terminal and calls vhangup(). False when that is not allowed.
  bool HangUp() {
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      if (::setsid() < 0) ::_exit(1);
      ::signal(SIGHUP, SIG_IGN);  // the hang-up signals its own session too
      if (::ioctl(slave_, TIOCSCTTY, 1) != 0 || ::vhangup() != 0) ::_exit(1);
      ::_exit(0);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // Writes as much of bytes[sent...] as the master takes now; false on a real error.
  bool WriteSome(const Bytes& bytes, std::size_t& sent) {
    while (sent < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + sent, bytes.size() - sent);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      return n < 0 && (errno == EAGAIN || errno == EINTR);
    }
    return true;
  }

  // Appends what the master has now to out.
  void ReadSome(Bytes& out) {
    std::uint8_t buf[4096];
    ssize_t got;
    while ((got = ::read(master_, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + got);
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::filesystem::path path_;
};

}  // namespace velmir::test
