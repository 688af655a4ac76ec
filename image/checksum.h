// The two check values of an address range, as the programmer units compute them too.
//
// Ranges are inclusive [first, last]. A range with last < first is empty; a range that runs
// past the end of the buffer is cut at the buffer's end (a first beyond it gives an empty
// range). So an empty span always gives the empty-range values.
#pragma once

#include <cstdint>
#include <span>

namespace velmir::image {

// Half-open [begin, end) that [first, last] covers inside a buffer of `size` bytes.
struct ClampedRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - begin; }
};
ClampedRange ClampRange(std::size_t size, std::uint32_t first, std::uint32_t last);

// CRC-16/CCITT-FALSE: polynomial 0x1021, initial value 0xFFFF, no reflection, no final XOR.
// "123456789" gives 0x29B1; no bytes give 0xFFFF.
std::uint16_t Crc16CcittFalse(std::span<const std::uint8_t> bytes);
// The same register fed on from crc, for callers that steer it (no initial value applied).
std::uint16_t Crc16CcittFalseUpdate(std::uint16_t crc, std::span<const std::uint8_t> bytes);

// Additive sum of the bytes in [first, last]; the program uses the low 16 bits.
std::uint32_t GetBinaryCheckSum(std::span<const std::uint8_t> buffer, std::uint32_t first,
                                std::uint32_t last);

// The maker check value (Crc16CcittFalse) of the bytes in [first, last].
std::uint32_t GetTarnexCheckSum(std::span<const std::uint8_t> buffer, std::uint32_t first,
                                std::uint32_t last);

}  // namespace velmir::image
