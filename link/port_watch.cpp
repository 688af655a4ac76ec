#include "link/port_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include "link/port_table.h"

namespace velmir::link {

PortWatch::PortWatch() {
  if (!EnsurePortTableDir()) return;
  table_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (table_ < 0) return;
  // An entry is a symbolic link made under a temporary name and renamed into place.
  const uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ONLYDIR;
  if (::inotify_add_watch(table_, PortTableDir().c_str(), mask) < 0) {
    ::close(table_);
    table_ = -1;
  }
}

PortWatch::~PortWatch() {
  if (table_ >= 0) ::close(table_);
}

std::vector<int> PortWatch::Fds() const {
  std::vector<int> fds;
  if (usb_.Valid()) fds.push_back(usb_.Fd());
  if (table_ >= 0) fds.push_back(table_);
  return fds;
}

bool PortWatch::Drain() {
  bool changed = false;
  while (usb_.Receive()) changed = true;
  if (table_ < 0) return changed;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = ::read(table_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
      // Owner records and temporary links start with a dot; entries do not.
      if (event->len > 0 && event->name[0] != '.') changed = true;
      if ((event->mask & IN_Q_OVERFLOW) != 0) changed = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return changed;
}

}  // namespace velmir::link
