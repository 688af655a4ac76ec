// The serial-port interface on a Linux terminal device, with no event loop of its own and no
// Qt: whoever drives it (poll_loop.h, or link/qt/qt_port_loop.h in a window) watches Descriptor()
// for WantedEvents() and calls Service() with what the wait reported, and calls Tick() every
// 10 ms.
//
// Contract, beyond serial_port.h:
//  - Open() takes the device's exclusive lock (terminal.h) on the descriptor it opens, so a
//    port held here is left out of the port list and cannot be opened by another program,
//    and applies the link settings. A device that is no terminal stays closed.
//  - A read takes at most kMaxChunk bytes; each read is one chunk. A read that fills the
//    chunk is followed by another at once, so a full driver queue drains in one Service().
//  - Write() tries the descriptor at once and queues what it did not take; the rest goes
//    out as the descriptor takes it (WantedEvents() then asks for POLLOUT).
//  - Line errors: a mark in the stream (line_marks.h) is reported where it stands, with the
//    flags of the driver's counters when it keeps any (kLineOther when not). Counted errors
//    that leave no mark (overruns, drivers that count only) are reported by the next Tick().
//    An error that a Tick() counts before its mark is read may be reported twice; the owner
//    drops its partial input on each, so that is harmless.
//  - Hang-up: a read of 0 bytes, or a read or write that fails for any reason but "try
//    again", means the device is gone. OnRequestHangup fires once, from Service(), after the
//    data read before it; from then on Descriptor() is -1 (nothing left to watch), Write()
//    takes and drops bytes, and IsOpen() stays true until the owner closes the port.
//  - Service() and Tick() never block. Handlers may close, reopen or write to the port.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "link/posix/line_marks.h"
#include "link/posix/terminal.h"
#include "link/serial_port.h"

namespace velmir::link::posix {

class TtyPort final : public SerialPort {
 public:
  TtyPort() = default;
  ~TtyPort() override;
  TtyPort(const TtyPort&) = delete;
  TtyPort& operator=(const TtyPort&) = delete;

  void Open() override;
  void Close() override;
  bool IsOpen() const override { return open_; }
  bool Write(std::span<const std::uint8_t> bytes) override;

  // -1 when closed or after a hang-up.
  int Descriptor() const { return open_ && !lost_ ? fd_ : -1; }
  // POLLIN, and POLLOUT while written bytes wait.
  short WantedEvents() const;
  // True when Service() has something to report without waiting (a hang-up found by
  // Write()); a loop then calls Service() without waiting.
  bool HasPendingEvent() const { return open_ && lost_ && !hangupReported_; }
  // Handles what poll() reported for Descriptor() (revents may be 0).
  void Service(short revents);
  // Every 10 ms: reads the driver's error counts when it keeps any.
  void Tick();
  // Bytes the last Service() read (0 when it read nothing): a loop may let a port that is
  // streaming gather its next bytes before waking for it again.
  std::size_t LastServiceBytes() const { return lastServiceBytes_; }

  // Called whenever Descriptor(), WantedEvents() or HasPendingEvent() may have changed: on
  // Open and Close, when Write() queues output or finds a hang-up, when the queued output is
  // gone. A loop that keeps its watches between waits (a socket notifier) updates them here;
  // one that builds its wait afresh each time needs none of it.
  std::function<void()> OnWatchChanged;

 private:
  void ReadInput();
  void FlushOutput();
  void MarkLost();
  void WatchChanged() {
    if (OnWatchChanged) OnWatchChanged();
  }
  // The flags of the errors counted since the last look; 0 when the driver keeps no counts.
  std::uint32_t TakeCountedErrors();

  int fd_ = -1;
  bool open_ = false;
  bool lost_ = false;
  bool hangupReported_ = false;
  // Bumped by every Open and Close, so a pass over the port notices that a handler closed
  // or reopened it and stops.
  std::uint64_t session_ = 0;
  std::optional<LineCounters> counters_;
  LineMarks marks_;
  std::array<std::uint8_t, kMaxChunk> chunk_{};
  std::size_t lastServiceBytes_ = 0;
  std::vector<std::uint8_t> out_;  // queued output from outHead_ on
  std::size_t outHead_ = 0;
};

}  // namespace velmir::link::posix
