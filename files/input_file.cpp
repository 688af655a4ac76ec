/*
 * Reads a file, pipe or device through one descriptor under a byte limit and a time limit. Open
 * settles whether the source is a regular file, and Read uses that to decide whether to poll
 * before reading. Both report through Fail, which closes the descriptor, so a Read after a failure
 * returns -1 until Open succeeds again.
 */
#include "files/input_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmir::files {

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool InputFile::Fail(files::Error code, int err, std::string detail) {
  failure_ = {code, file_.string(), std::move(detail), err};
  error_ = FailureText(failure_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  return false;
}

bool InputFile::Open(const std::filesystem::path& file, std::uint64_t limit,
                     std::chrono::milliseconds quietLimit) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  file_ = file;
  limit_ = limit;
  taken_ = 0;
  quietLimit_ = quietLimit;
  tooLarge_ = false;
  error_.clear();
  failure_ = {};
  // O_NONBLOCK: opening a FIFO that has no writer must not wait for one.
  fd_ = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) return Fail(files::Error::kCannotOpen, errno);
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return Fail(files::Error::kCannotOpen, errno);
  if (S_ISDIR(st.st_mode)) return Fail(files::Error::kCannotRead, EISDIR);
  regular_ = S_ISREG(st.st_mode);
  if (regular_ && static_cast<std::uint64_t>(st.st_size) > limit_) {
    tooLarge_ = true;
    return Fail(files::Error::kTooLarge, 0, std::to_string(limit_));
  }
  return true;
}

long long InputFile::Read(void* data, std::size_t size) {
  if (fd_ < 0) return -1;
  if (size == 0) return 0;
  for (;;) {
    if (!regular_) {
      pollfd waitFor{fd_, POLLIN, 0};
      const int ready = ::poll(&waitFor, 1, static_cast<int>(quietLimit_.count()));
      // EINTR is not retried here, so a signal ends the wait.
      if (ready < 0) {
        Fail(files::Error::kCannotRead, errno);
        return -1;
      }
      if (ready == 0) {
        // Whole seconds are shown as such: 5000 gives "5 s", 1500 gives "1500 ms".
        const long long ms = quietLimit_.count();
        Fail(files::Error::kNoData, 0,
             ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
        return -1;
      }
    }
    const ssize_t n = ::read(fd_, data, size);
    if (n < 0) {
      // The data poll announced may be gone by now; the loop goes back to wait, with the full time
      // again.
      if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
      if (errno == EINTR && regular_) continue;
      Fail(files::Error::kCannotRead, errno);
      return -1;
    }
    taken_ += static_cast<std::uint64_t>(n);
    // Counted after the read, so a regular file that grew since Open is caught too. With a limit
    // of 10, reads of 8 and 3 bytes fail at 11, while exactly 10 pass.
    if (taken_ > limit_) {
      tooLarge_ = true;
      Fail(files::Error::kTooLarge, 0, std::to_string(limit_));
      return -1;
    }
    return static_cast<long long>(n);
  }
}

}  // namespace velmir::files
