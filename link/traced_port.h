// A port that records its traffic in the wire trace (wire_trace.h) and otherwise passes
// everything through to the port it wraps: the owner binds and calls it as it would the
// wrapped port.
//
// Recorded, per channel: open and close, every chunk received (rx) before the owner sees
// it, every frame cut from the received stream by the link's frame receiver and decoded
// (frame, or badframe when it does not decode), every write (tx), line errors (which also
// clear the trace's partial input, as the owner's receive path does) and the hang-up.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "link/frame_receiver.h"
#include "link/packet.h"
#include "link/serial_port.h"
#include "link/wire_trace.h"

namespace velmir::link {

class TracedPort final : public SerialPort, private FrameSink {
 public:
  // channel is the number the trace shows (1 to 8 in the gang programmer).
  TracedPort(std::unique_ptr<SerialPort> inner, int channel, WireTrace& trace);
  ~TracedPort() override;

  void Open() override;
  void Close() override;
  bool IsOpen() const override { return inner_->IsOpen(); }
  bool Write(std::span<const std::uint8_t> bytes) override;

  SerialPort& inner() { return *inner_; }

 private:
  void TakeFrame(const ReceivedFrame& frame) override;

  struct Buffers {
    std::array<std::uint8_t, kRxBufSize> rx{};
    std::array<std::uint8_t, kPacketBufSize> packet{};
  };

  std::unique_ptr<SerialPort> inner_;
  int channel_;
  WireTrace& trace_;
  std::unique_ptr<Buffers> buffers_;
  FrameReceiver receiver_;
};

}  // namespace velmir::link
