// The serial-port interface that both programs talk through.
//
// Contract:
//  - Open() opens the device that CommName() names (see port_table.h for how a name
//    becomes a device) at 1,000,000 baud, 8 data bits, no parity, 2 stop bits, no flow
//    control, and discards anything pending. Opening an open port throws CommsError
//    (Error::kAlreadyOpened, "This serial port already opened") and leaves it untouched. A
//    device that cannot be opened throws nothing: the port stays closed and IsOpen() says so.
//  - Close() on a closed port does nothing; afterwards IsOpen() is false and unsent or
//    unread data is gone.
//  - Write() copies the bytes, queues them and returns at once: true when queued, false when
//    the port is closed or the length is 0. Blocks go out whole, in call order.
//  - Events fire on the thread that owns the port, one at a time, in the order the port
//    produced them: OnReceiveData for each chunk (1 to 2048 bytes, valid only during the
//    call), OnReceiveError for a line error (the port stays open), OnRequestHangup once
//    when the device is lost (the port stays open until its owner closes it).
//  - An event handler may close the port, write to it or open another; it must not
//    destroy the port object.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "link/error.h"

namespace velmir::link {

inline constexpr std::uint32_t kBaudRate = 1000000;
inline constexpr std::size_t kMaxChunk = 2048;
inline constexpr std::size_t kMaxWrite = 65535;

// Line-error flags carried by OnReceiveError.
enum LineError : std::uint32_t {
  kLineOverrun = 1U << 0,
  kLineFraming = 1U << 1,
  kLineParity = 1U << 2,
  kLineBreak = 1U << 3,
  kLineOther = 1U << 4,
};

class SerialPort {
 public:
  virtual ~SerialPort() = default;

  void SetCommName(std::string name) { commName_ = std::move(name); }
  const std::string& CommName() const { return commName_; }

  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  virtual bool Write(std::span<const std::uint8_t> bytes) = 0;

  std::function<void(std::span<const std::uint8_t> chunk)> OnReceiveData;
  std::function<void(std::uint32_t eventMask)> OnReceiveError;
  std::function<void()> OnRequestHangup;

 private:
  std::string commName_;
};

}  // namespace velmir::link
