/*
 * Passes a byte stream through a FrameReceiver and files each frame it reports into lists that
 * tests read.
 */
#include "tests/support/packet_collector.h"

#include "link/frame.h"
#include "link/packet.h"

namespace velmir::test {

PacketCollector::PacketCollector(std::size_t shortestFrame)
    : rx_(link::kRxBufSize),
      packet_(link::kPacketBufSize),
      receiver_({rx_, packet_, shortestFrame}) {}

void PacketCollector::Bind(link::SerialPort& port) {
  // The handler holds this, so the collector must outlive its use by the port.
  port.OnReceiveData = [this](std::span<const std::uint8_t> chunk) { Feed(chunk); };
}

void PacketCollector::Reset() {
  receiver_.Clear();
  frames.clear();
  results.clear();
  packets.clear();
  good.clear();
  droppedBytes = 0;
}

void PacketCollector::TakeFrame(const link::ReceivedFrame& frame) {
  frames.emplace_back(frame.raw.begin(), frame.raw.end());
  results.push_back(frame.result);
  if (frame.result == link::kResultOk) {
    packets.emplace_back(frame.packet.begin(), frame.packet.end());
    good.push_back(packets.back());
  } else {
    // The empty entry keeps packets in step with frames and results.
    packets.emplace_back();
  }
}

}  // namespace velmir::test
