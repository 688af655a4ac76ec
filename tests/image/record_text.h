// Builds well-formed record lines for tests, so that a case spells out only what it breaks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace velmir::image::testing_records {

inline std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char cell[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(cell, sizeof cell, "%02X", b);
    text += cell;
  }
  return text;
}

// One Intel HEX record with its checksum.
inline std::string IntelRecord(std::uint8_t type, std::uint16_t offset,
                               const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> rec = {static_cast<std::uint8_t>(data.size()),
                                   static_cast<std::uint8_t>(offset >> 8),
                                   static_cast<std::uint8_t>(offset), type};
  rec.insert(rec.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (std::uint8_t b : rec) sum += b;
  rec.push_back(static_cast<std::uint8_t>(-sum));
  // Appended piece by piece: GCC 12 at -O3 takes "literal" + string for an overlapping copy.
  std::string text = ":";
  text += HexBytes(rec);
  return text;
}

inline std::string IntelEof() {
  return ":00000001FF";
}

// One S-record of type 0..9 with an address of addrBytes bytes and its checksum.
inline std::string SRecord(int type, std::uint32_t address, int addrBytes,
                           const std::vector<std::uint8_t>& data) {
  // Sized once and filled: GCC 12 at -O3 warns falsely on push_back then insert here.
  const auto width = static_cast<std::size_t>(addrBytes);
  std::vector<std::uint8_t> rec(width + data.size());
  for (std::size_t i = 0; i < width; ++i)
    rec[i] = static_cast<std::uint8_t>(address >> (8 * (width - 1 - i)));
  std::copy(data.begin(), data.end(), rec.begin() + static_cast<std::ptrdiff_t>(width));
  unsigned sum = static_cast<unsigned>(rec.size() + 1);
  for (std::uint8_t b : rec) sum += b;
  std::string text = "S";
  text += std::to_string(type);
  text += HexBytes({static_cast<std::uint8_t>(rec.size() + 1)});
  text += HexBytes(rec);
  text += HexBytes({static_cast<std::uint8_t>(~sum)});
  return text;
}

}  // namespace velmir::image::testing_records
