// An in-memory SerialPort for tests of the core: records what is written and lets the test
// deliver chunks, line errors and hang-ups by hand, synchronously, as a real port would
// deliver them on its owner's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/serial_port.h"

namespace velmir::test {

class MemoryPort : public link::SerialPort {
 public:
  void Open() override;
  void Close() override;
  bool IsOpen() const override { return open_; }
  bool Write(std::span<const std::uint8_t> bytes) override;

  // What the test controls.
  bool openable = true;    // false: Open() leaves the port closed
  std::string openThrows;  // non-empty: Open() throws CommsError with this text

  // What the test observes.
  std::vector<std::vector<std::uint8_t>> writes;  // one entry per accepted Write()
  int openCount = 0;
  int closeCount = 0;

  // Delivery; each fires the matching event only when a handler is bound.
  void Deliver(std::span<const std::uint8_t> chunk);
  void DeliverError(std::uint32_t mask);
  void DeliverHangup();

 private:
  bool open_ = false;
};

}  // namespace velmir::test
