// Gathers what a byte stream carries through the link's receive path (link::FrameReceiver),
// which decodes every frame, as the programs do. Feed it chunks by hand or
// bind it to a port's OnReceiveData.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "link/frame_receiver.h"
#include "link/serial_port.h"

namespace velmir::test {

class PacketCollector : private link::FrameSink {
 public:
  explicit PacketCollector(std::size_t shortestFrame = 0);
  PacketCollector(const PacketCollector&) = delete;
  PacketCollector& operator=(const PacketCollector&) = delete;

  void Feed(std::span<const std::uint8_t> chunk) { receiver_.Feed(chunk, *this); }
  // Feeds it whatever port receives from now on.
  void Bind(link::SerialPort& port);

  // Forgets the partial input and everything gathered so far.
  void Reset();
  // The unconsumed rest of the stream.
  std::size_t Pending() const { return receiver_.Pending().size(); }

  std::vector<std::vector<std::uint8_t>> frames;   // every raw frame, in order
  std::vector<std::uint8_t> results;               // the decoding's result per frame
  std::vector<std::vector<std::uint8_t>> packets;  // per frame; empty unless decoded
  std::vector<std::vector<std::uint8_t>> good;     // the packets that decoded (kResultOk)
  std::size_t droppedBytes = 0;                    // stale input thrown away

 private:
  void TakeFrame(const link::ReceivedFrame& frame) override;
  void InputDropped(std::size_t bytes) override { droppedBytes += bytes; }

  std::vector<std::uint8_t> rx_;
  std::vector<std::uint8_t> packet_;
  link::FrameReceiver receiver_;
};

}  // namespace velmir::test
