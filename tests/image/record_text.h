// Builds well-formed record lines for tests, so that a case spells out only what it breaks.
#pragma once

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
  return ":" + HexBytes(rec);
}

inline std::string IntelEof() {
  return ":00000001FF";
}

// One S-record of type 0..9 with an address of addrBytes bytes and its checksum.
inline std::string SRecord(int type, std::uint32_t address, int addrBytes,
                           const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> rec;
  for (int i = addrBytes - 1; i >= 0; --i)
    rec.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
  rec.insert(rec.end(), data.begin(), data.end());
  unsigned sum = static_cast<unsigned>(rec.size() + 1);
  for (std::uint8_t b : rec) sum += b;
  return "S" + std::to_string(type) + HexBytes({static_cast<std::uint8_t>(rec.size() + 1)}) +
         HexBytes(rec) + HexBytes({static_cast<std::uint8_t>(~sum)});
}

}  // namespace velmir::image::testing_records
