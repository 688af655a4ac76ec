#include "tests/support/failing_sync.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace velmir::testing_support {
namespace {

// Read by the disk worker's thread too.
std::atomic<int> failWith{0};

}  // namespace

void FailDataSyncs(int err) {
  failWith.store(err);
}

}  // namespace velmir::testing_support

extern "C" int fdatasync(int fd) {
  if (const int err = velmir::testing_support::failWith.load(); err != 0) {
    errno = err;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_fdatasync, fd));
}
