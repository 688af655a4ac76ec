// Number texts typed by the operator (device address, serial-number fields, fixed-data
// address): optional leading blanks and a sign, then either a hexadecimal number after
// "0x", "0X", "x", "X" or "$" (up to 32 bits, so 0xFFFFFFFF reads as -1) or a decimal one
// (-2147483648 to 2147483647). Nothing may follow the digits.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmir::gang {

std::optional<std::int32_t> ParseNumberText(std::string_view text);

// A text that is no number ends the action that read it with this error:
// "'<text>' is not a valid integer value".
class NumberTextError : public std::runtime_error {
 public:
  explicit NumberTextError(std::string_view text);
};

// ParseNumberText, throwing NumberTextError.
std::int32_t NumberOf(std::string_view text);

}  // namespace velmir::gang
