#include "tests/support/packet_collector.h"

#include "link/frame.h"
#include "link/packet.h"

namespace velmir::test {

PacketCollector::PacketCollector(std::size_t shortestFrame)
    : rx_(link::kRxBufSize),
      frame_(link::kFrameBufSize),
      packet_(link::kPacketBufSize),
      receiver_({rx_, frame_, shortestFrame}) {}

void PacketCollector::Bind(link::SerialPort& port) {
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

void PacketCollector::TakeFrame(std::span<std::uint8_t> frame) {
  frames.emplace_back(frame.begin(), frame.end());
  std::size_t sourceLen = frame.size();
  std::size_t packetLen = 0;
  const std::uint8_t result = link::DecodeFrame(frame.data(), sourceLen, packet_, packetLen);
  results.push_back(result);
  const auto end =
      packet_.begin() + static_cast<std::ptrdiff_t>(result == link::kResultOk ? packetLen : 0);
  packets.emplace_back(packet_.begin(), end);
  if (result == link::kResultOk) good.push_back(packets.back());
}

}  // namespace velmir::test
