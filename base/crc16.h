// CRC-16/CCITT-FALSE, the register that the image library's maker check value and the
// programmer unit's firmware verify sum share. It lives below both the link and the image
// library so each may use it without depending on the other.
//
// Polynomial 0x1021, initial value 0xFFFF, no reflection, no final XOR: "123456789" gives
// 0x29B1; no bytes give 0xFFFF.
#pragma once

#include <cstdint>
#include <span>

namespace velmir::base {

std::uint16_t Crc16CcittFalse(std::span<const std::uint8_t> bytes);
// The same register fed on from crc, for callers that steer it (no initial value applied).
std::uint16_t Crc16CcittFalseUpdate(std::uint16_t crc, std::span<const std::uint8_t> bytes);

}  // namespace velmir::base
