// Decoding of the hexadecimal digit pairs that text record formats are made of.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmir::image {

namespace detail {
constexpr std::array<std::int8_t, 256> MakeDigitTable() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<std::int8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<std::int8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<std::int8_t>(c - 'a' + 10);
  return table;
}
inline constexpr auto kDigitValue = MakeDigitTable();
}  // namespace detail

// The byte spelled by text[pos], text[pos + 1]; -1 when either is not a hex digit.
inline int HexByteAt(std::string_view text, std::size_t pos) {
  const int hi = detail::kDigitValue[static_cast<unsigned char>(text[pos])];
  const int lo = detail::kDigitValue[static_cast<unsigned char>(text[pos + 1])];
  return (hi | lo) < 0 ? -1 : (hi << 4) | lo;
}

// Decodes count digit pairs from text[pos] on into out; false on a non-digit.
inline bool DecodeHexBytes(std::string_view text, std::size_t pos, std::size_t count,
                           std::uint8_t* out) {
  int bad = 0;
  for (std::size_t i = 0; i < count; ++i, pos += 2) {
    const int v = HexByteAt(text, pos);
    bad |= v;
    out[i] = static_cast<std::uint8_t>(v);
  }
  return bad >= 0;
}

}  // namespace velmir::image
