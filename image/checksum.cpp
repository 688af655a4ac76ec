/*
 * Adds up or CRCs the bytes of an inclusive address range. One shared step first cuts the range to
 * the buffer, so neither calculation reads past its end.
 */
#include "image/checksum.h"

#include <algorithm>

namespace velmir::image {

ClampedRange ClampRange(std::size_t size, std::uint32_t first, std::uint32_t last) {
  if (last < first || first >= size) return {};
  // Widened before adding 1: with a 64-bit size_t, a last of 0xFFFFFFFF does not wrap to 0.
  const std::size_t end = std::min<std::size_t>(std::size_t{last} + 1, size);
  return {first, end};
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
