// The two check values of an address range, as the programmer units compute them too.
//
// Ranges are inclusive [first, last]. A range with last < first is empty; a range that runs
// past the end of the buffer is cut at the buffer's end (a first beyond it gives an empty
// range). So an empty span always gives the empty-range values.
#pragma once

#include <cstdint>
#include <span>

#include "base/crc16.h"

namespace velmir::image {

// Half-open [begin, end) that [first, last] covers inside a buffer of `size` bytes.
struct ClampedRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - begin; }
};
ClampedRange ClampRange(std::size_t size, std::uint32_t first, std::uint32_t last);

// CRC-16/CCITT-FALSE (see base/crc16.h), the register of GetTarnexCheckSum.
using base::Crc16CcittFalse;
using base::Crc16CcittFalseUpdate;

// Additive sum of the bytes in [first, last]; the program uses the low 16 bits.
std::uint32_t GetBinaryCheckSum(std::span<const std::uint8_t> buffer, std::uint32_t first,
                                std::uint32_t last);

// The maker check value (Crc16CcittFalse) of the bytes in [first, last].
std::uint32_t GetTarnexCheckSum(std::span<const std::uint8_t> buffer, std::uint32_t first,
                                std::uint32_t last);

}  // namespace velmir::image
