/*
 * Moves bytes between a non-blocking terminal descriptor and the port's handlers. Input runs from
 * read() through the mark decoder to the data and error handlers; output goes straight to write(),
 * or waits in a queue that Service() drains. A failed read or write only sets the lost state, and
 * Service() turns that into the single hang-up report. Handlers can close or reopen the port in
 * the middle of a pass, so the session number is compared again after they have run.
 */
#include "link/posix/tty_port.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "link/port_listing.h"
#include "link/posix/low_latency.h"

namespace velmir::link::posix {

namespace {

// Enough for the largest write and a frame or two behind it without growing.
constexpr std::size_t kOutReserve = 2 * kMaxWrite;

}  // namespace

TtyPort::~TtyPort() {
  // Close() ends in WatchChanged(), so the handlers go first and the owner isn't called back from
  // a port under destruction.
  OnReceiveData = nullptr;
  OnReceiveError = nullptr;
  OnRequestHangup = nullptr;
  OnWatchChanged = nullptr;
  Close();
}

void TtyPort::Open() {
  if (open_) throw CommsError(Error::kAlreadyOpened);
  const std::optional<std::filesystem::path> device = ResolvePortDevice(CommName());
  // This return and the next two are silent: the port stays closed, and IsOpen() is how the caller
  // finds out.
  if (!device) return;
  const int fd = LockDevice(*device);
  if (fd < 0) return;
  if (!ApplyLinkSettings(fd)) {
    CloseDevice(fd);
    return;
  }
  MakeLowLatencyOnce(fd, *device, LowLatencyNotes());
  fd_ = fd;
  open_ = true;
  lost_ = false;
  hangupReported_ = false;
  ++session_;
  // The counts at opening are the baseline, so errors from before this session aren't reported.
  // Without a value here, counting stays off until the next Open().
  counters_ = ReadLineCounters(fd_);
  marks_.Reset();
  out_.clear();
  out_.reserve(kOutReserve);
  outHead_ = 0;
  WatchChanged();
}

void TtyPort::Close() {
  if (!open_) return;
  CloseDevice(fd_);
  fd_ = -1;
  open_ = false;
  lost_ = false;
  hangupReported_ = false;
  ++session_;
  counters_.reset();
  out_.clear();
  outHead_ = 0;
  WatchChanged();
}

bool TtyPort::Write(std::span<const std::uint8_t> bytes) {
  if (!open_ || bytes.empty() || bytes.size() > kMaxWrite) return false;
  // The port stays open after a hang-up until its owner closes it; what is written in the
  // meantime is lost, as it would be on the wire.
  if (lost_) return true;
  std::size_t taken = 0;
  // Writing directly is allowed only with an empty queue, or new bytes would overtake older ones.
  // If write() takes 6 of 10 bytes and then would block, taken is 6 and the last 4 are queued
  // below.
  if (outHead_ == out_.size()) {
    out_.clear();
    outHead_ = 0;
    for (;;) {
      const ssize_t n = ::write(fd_, bytes.data() + taken, bytes.size() - taken);
      if (n > 0) {
        taken += static_cast<std::size_t>(n);
        if (taken == bytes.size()) return true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        MarkLost();  // reported by the next Service()
        return true;
      }
      break;
    }
  }
  const bool wasIdle = outHead_ == out_.size();
  out_.insert(out_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(taken), bytes.end());
  // Only the step from empty to non-empty changes WantedEvents(); adding to a waiting queue
  // doesn't.
  if (wasIdle) WatchChanged();
  return true;
}

short TtyPort::WantedEvents() const {
  if (Descriptor() < 0) return 0;
  return static_cast<short>(POLLIN | (outHead_ < out_.size() ? POLLOUT : 0));
}

void TtyPort::Service(short revents) {
  lastServiceBytes_ = 0;
  if (!open_) return;
  const std::uint64_t session = session_;
  if (!lost_ && (revents & POLLOUT) != 0) FlushOutput();
  // A hung-up terminal reports POLLHUP; the read then says how (0 bytes, or EIO).
  if (!lost_ && (revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) ReadInput();
  if (open_ && session_ == session && lost_ && !hangupReported_) {
    // Set before the call, because the handler may close and reopen the port; setting it
    // afterwards would mark the new session's hang-up as already reported.
    hangupReported_ = true;
    if (OnRequestHangup) OnRequestHangup();
  }
}

void TtyPort::Tick() {
  if (!open_ || lost_ || !counters_) return;
  const std::uint32_t mask = TakeCountedErrors();
  if (mask != 0 && OnReceiveError) OnReceiveError(mask);
}

void TtyPort::ReadInput() {
  const std::uint64_t session = session_;
  auto stillOurs = [&] { return open_ && session_ == session; };
  auto onData = [&](std::span<const std::uint8_t> data) {
    if (OnReceiveData) OnReceiveData(data);
    return stillOurs();
  };
  auto onError = [&] {
    // Taking the counts also moves the baseline, so the next Tick() doesn't report the same counts
    // again.
    std::uint32_t mask = TakeCountedErrors();
    if (mask == 0) mask = kLineOther;
    if (OnReceiveError) OnReceiveError(mask);
    return stillOurs();
  };
  for (;;) {
    const ssize_t n = ::read(fd_, chunk_.data(), chunk_.size());
    if (n > 0) {
      const auto got = static_cast<std::size_t>(n);
      lastServiceBytes_ += got;
      // The callbacks return false once a handler has closed or reopened the port; reading on
      // would use a descriptor that is no longer this pass's.
      if (!marks_.Feed(std::span<const std::uint8_t>(chunk_.data(), got), onData, onError)) return;
      if (got < chunk_.size()) return;  // the driver had no more
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // 0 bytes from a terminal in this mode means hung up; any other failure, gone.
    MarkLost();
    return;
  }
}

void TtyPort::FlushOutput() {
  while (outHead_ < out_.size()) {
    const ssize_t n = ::write(fd_, out_.data() + outHead_, out_.size() - outHead_);
    if (n > 0) {
      outHead_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The rest stays queued from outHead_ on, so POLLOUT is still wanted and no watch change is
    // due.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    MarkLost();
    return;
  }
  out_.clear();
  outHead_ = 0;
  WatchChanged();
}

// The descriptor stays open, and its lock held, until Close(); only Descriptor() hides it from the
// loops.
void TtyPort::MarkLost() {
  lost_ = true;
  out_.clear();
  outHead_ = 0;
  WatchChanged();
}

// If the frame count goes from 3 to 5 and the others stand still, the result is kLineFraming
// alone, and a second call returns 0. A failed read keeps the old baseline, so growth shows up
// later.
std::uint32_t TtyPort::TakeCountedErrors() {
  if (!counters_) return 0;
  const std::optional<LineCounters> now = ReadLineCounters(fd_);
  if (!now) return 0;
  const std::uint32_t mask = LineErrorsSince(*counters_, *now);
  counters_ = now;
  return mask;
}

}  // namespace velmir::link::posix
