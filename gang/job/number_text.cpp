/*
 * Parses a number text in one pass: blanks, sign, base prefix, then digits checked against a
 * limit. ParseNumberText reports a bad text as an empty optional, and NumberOf turns that into a
 * NumberTextError quoting the text.
 */
#include "gang/job/number_text.h"

namespace velmir::gang {
namespace {

int DigitValue(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  // A hexadecimal letter has a value of 10 or more, so base 10 rejects it here.
  return v < base ? v : -1;
}

std::string NotANumber(std::string_view text) {
  std::string message(1, '\'');
  message.append(text).append("' is not a valid integer value");
  return message;
}

}  // namespace

std::optional<std::int32_t> ParseNumberText(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Catches an empty text, a lone sign and a bare prefix such as "0x".
  if (i == text.size()) return std::nullopt;
  // Hexadecimal takes up to 32 bits; decimal up to the largest 32-bit magnitude of its sign.
  const std::uint64_t limit =
      base == 16 ? 0xFFFFFFFFULL : (negative ? 0x80000000ULL : 0x7FFFFFFFULL);
  // 64 bits wide: the value is at most 0xFFFFFFFF before each step, so the next digit cannot
  // overflow it before the limit check.
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const int digit = DigitValue(text[i], base);
    if (digit < 0) return std::nullopt;
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    if (value > limit) return std::nullopt;
  }
  auto bits = static_cast<std::uint32_t>(value);
  // Negated as unsigned, so "-2147483648" stays 0x80000000 and converts to the smallest int32
  // without signed overflow.
  if (negative) bits = 0U - bits;
  return static_cast<std::int32_t>(bits);
}

NumberTextError::NumberTextError(std::string_view text) : std::runtime_error(NotANumber(text)) {}

std::int32_t NumberOf(std::string_view text) {
  if (const auto value = ParseNumberText(text)) return *value;
  throw NumberTextError(text);
}

}  // namespace velmir::gang
