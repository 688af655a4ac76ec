#include "link/packet.h"

namespace velmir::link {

std::uint16_t PacketCrc16(std::span<const std::uint8_t> bytes) {
  std::uint16_t c = 0;
  for (std::uint8_t b : bytes) {
    const std::uint16_t feedback = (c & 1U) ? 0x4A12U : 0U;
    c = static_cast<std::uint16_t>((c >> 1) ^ b ^ feedback);
  }
  return c;
}

std::uint16_t ByteSum16(std::span<const std::uint8_t> bytes) {
  std::uint16_t s = 0;
  for (std::uint8_t b : bytes) s = static_cast<std::uint16_t>(s + b);
  return s;
}

std::uint16_t PacketSum16(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint16_t>(0x10000U - ByteSum16(bytes));
}

std::uint8_t CheckReplyStatus(std::span<const std::uint8_t> packet) {
  const std::size_t len = packet.size();
  if (len < kHeaderSize + kCheckWordSize) return kResultBadFrame;
  const std::uint16_t stored = GetU16(packet, len - 2);
  if (stored != PacketCrc16(packet.first(len - 2))) return kResultCheckMismatch;
  if (GetU16(packet, kOffDataLen) <= 2) return packet[kOffData];
  return kResultOk;
}

}  // namespace velmir::link
