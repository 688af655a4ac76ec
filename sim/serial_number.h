// Serial numbers: a unit whose stored job has the feature on (SnAddress not 0xFFFFFFFF)
// writes the current number into every good chip it programs, then advances it by
// SnIncrement. The numbering starts at SnStart with each accepted download.
//
// The chip gets four bytes at SnAddress (the bytes that fall outside the chip's memory are
// lost; the number is used all the same), in the form SnFlags asks for:
//   neither bit 0 nor bit 3: the number, binary, little-endian;
//   bit 3 (decimal) alone:   packed BCD of its last eight decimal digits, little-endian
//                            (12345678 gives 78 56 34 12);
//   bit 0 (ASCII):           four characters, most significant first: its last four
//                            decimal digits with bit 3 ("0042"), else its last four
//                            hexadecimal digits in capitals ("002A").
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "sim/unit_state.h"

namespace velmir::sim {

// Whether the stored settings ask for serial numbers.
bool SerialNumbersOn(const UnitState& state);

// The four bytes that carry number under the given SnFlags.
std::array<std::uint8_t, 4> SerialNumberBytes(std::uint32_t number, std::uint8_t snFlags);

// A download was accepted: the numbering starts again at SnStart, the list is emptied.
void StartSerialNumbers(UnitState& state);

// A good chip has been programmed into chip memory: writes and records its number and
// advances to the next, when the feature is on; otherwise does nothing.
void GiveSerialNumber(UnitState& state);

// The dump's list: a header line, then "K 0xXXXXXXXX" for the Kth good chip, in order.
std::string DescribeSerialNumbers(const UnitState& state);

}  // namespace velmir::sim
