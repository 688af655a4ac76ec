/*
 * Runs the CRC a byte at a time through a table built at compile time; the one-shot form is the
 * update started at 0xFFFF.
 */
#include "base/crc16.h"

#include <array>

namespace velmir::base {

namespace {

constexpr std::array<std::uint16_t, 256> MakeCrcTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i << 8;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    }
    // Bits shifted past bit 15 stay in the wider unsigned until this cast drops them.
    table[i] = static_cast<std::uint16_t>(crc);
  }
  return table;
}

constexpr auto kCrcTable = MakeCrcTable();

}  // namespace

std::uint16_t Crc16CcittFalseUpdate(std::uint16_t crc, std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) {
    crc = static_cast<std::uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ b) & 0xFF]);
  }
  return crc;
}

std::uint16_t Crc16CcittFalse(std::span<const std::uint8_t> bytes) {
  return Crc16CcittFalseUpdate(0xFFFF, bytes);
}

}  // namespace velmir::base
