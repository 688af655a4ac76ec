#include "link/packet.h"

#include <array>

namespace velmir::link {

namespace {

constexpr std::uint16_t kCrcFeedback = 0x4A12U;

// One shift of the register with nothing fed in. It is linear over XOR, so feeding bytes
// b0..b7 into c gives Shift^8(c) ^ Shift^7(b0) ^ ... ^ Shift^0(b7).
constexpr std::uint16_t Shift(std::uint16_t c) {
  return static_cast<std::uint16_t>((c >> 1) ^ (-(c & 1U) & kCrcFeedback));
}

struct CrcTables {
  // byte[k][v]: Shift^k of the byte value v, k = 1..7 (row 0 unused: Shift^0 is v itself).
  std::array<std::array<std::uint16_t, 256>, 8> byte{};
  // Shift^8 of the register's low and high byte.
  std::array<std::uint16_t, 256> low8{};
  std::array<std::uint16_t, 256> high8{};
};

constexpr CrcTables MakeCrcTables() {
  CrcTables t;
  for (unsigned v = 0; v < 256; ++v) {
    std::uint16_t c = static_cast<std::uint16_t>(v);
    for (int k = 1; k < 8; ++k) {
      c = Shift(c);
      t.byte[static_cast<std::size_t>(k)][v] = c;
    }
    t.low8[v] = Shift(c);
    std::uint16_t h = static_cast<std::uint16_t>(v << 8);
    for (int k = 0; k < 8; ++k) h = Shift(h);
    t.high8[v] = h;
  }
  return t;
}

constexpr CrcTables kCrc = MakeCrcTables();

}  // namespace

// Eight bytes at a time through the tables, the rest one shift per byte; neither has a
// branch on the data (the bit-serial form mispredicts on every other byte).
std::uint16_t PacketCrc16(std::span<const std::uint8_t> bytes) {
  std::uint16_t c = 0;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= 8; n -= 8, p += 8) {
    c = static_cast<std::uint16_t>(kCrc.low8[c & 0xFF] ^ kCrc.high8[c >> 8] ^ kCrc.byte[7][p[0]] ^
                                   kCrc.byte[6][p[1]] ^ kCrc.byte[5][p[2]] ^ kCrc.byte[4][p[3]] ^
                                   kCrc.byte[3][p[4]] ^ kCrc.byte[2][p[5]] ^ kCrc.byte[1][p[6]] ^
                                   p[7]);
  }
  for (; n > 0; --n, ++p) c = static_cast<std::uint16_t>(Shift(c) ^ *p);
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
