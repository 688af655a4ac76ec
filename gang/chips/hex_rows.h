// The text of the two hex views (HexViewer and BootView) for a virtual table model: one
// buffer row of 16 bytes per grid row, under one fixed header row.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "gang/chips/chip_catalogue.h"

namespace velmir::gang {

inline constexpr int kHexColumns = 18;  // address, 16 bytes, text

// Column 0 "0x%06X" of the row's address, columns 1..16 "%02X" of its bytes, column 17 the
// bytes 0x20..0x7F as characters and every other byte as '.'. Bytes past the end of the
// buffer show as empty cells.
class HexRowText {
 public:
  std::string_view Cell(int column) const;

 private:
  friend void FormatHexRow(std::span<const std::uint8_t>, std::uint32_t, HexRowText&);
  std::array<char, 9> address_{};
  std::array<std::array<char, 2>, 16> bytes_{};
  std::array<char, 16> text_{};
  int count_ = 0;  // bytes of the row inside the buffer
};

// Fills out for data row `row` (bytes row*16 .. row*16+15 of buffer).
void FormatHexRow(std::span<const std::uint8_t> buffer, std::uint32_t row, HexRowText& out);

// The header row: empty above the address and text columns, "  0" .. "  F" above the bytes.
std::string_view HexHeaderCell(int column);

// Data rows of HexViewer (the header row not counted): ((RangeEnd - RangeStart) / 16) + 1
// as a 16-bit count, where 0 means 65,536 (the whole buffer).
std::uint32_t ImageViewRows(const RangeFields& range);

// Data rows of BootView: BootSize / 16 + 1 (a size that is a multiple of 16 shows one row
// past the bootloader).
std::uint32_t BootViewRows(std::uint16_t bootSize);

}  // namespace velmir::gang
