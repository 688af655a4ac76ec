#include "image/checksum.h"

#include <algorithm>
#include <array>

namespace velmir::image {

namespace {

constexpr std::array<std::uint16_t, 256> MakeCrcTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i << 8;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    }
    table[i] = static_cast<std::uint16_t>(crc);
  }
  return table;
}

constexpr auto kCrcTable = MakeCrcTable();

}  // namespace

ClampedRange ClampRange(std::size_t size, std::uint32_t first, std::uint32_t last) {
  if (last < first || first >= size) return {};
  const std::size_t end = std::min<std::size_t>(std::size_t{last} + 1, size);
  return {first, end};
}

std::uint16_t Crc16CcittFalseUpdate(std::uint16_t crc, std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) {
    crc = static_cast<std::uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ b) & 0xFF]);
  }
  return crc;
}

std::uint16_t Crc16CcittFalse(std::span<const std::uint8_t> bytes) {
  return Crc16CcittFalseUpdate(0xFFFF, bytes);
}

std::uint32_t GetBinaryCheckSum(std::span<const std::uint8_t> buffer, std::uint32_t first,
                                std::uint32_t last) {
  const ClampedRange r = ClampRange(buffer.size(), first, last);
  std::uint32_t sum = 0;
  for (std::size_t i = r.begin; i < r.end; ++i) sum += buffer[i];
  return sum;
}

std::uint32_t GetTarnexCheckSum(std::span<const std::uint8_t> buffer, std::uint32_t first,
                                std::uint32_t last) {
  const ClampedRange r = ClampRange(buffer.size(), first, last);
  return Crc16CcittFalse(buffer.subspan(r.begin, r.size()));
}

}  // namespace velmir::image
