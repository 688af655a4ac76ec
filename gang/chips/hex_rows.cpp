/*
 * Turns buffer bytes into the cell texts of the hex views and works out how many rows each view
 * needs. FormatHexRow fills a HexRowText; its Cell returns views into that object's own arrays, so
 * they must not outlive it or its next refill.
 */
#include "gang/chips/hex_rows.h"

namespace velmir::gang {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

constexpr std::array<std::string_view, kHexColumns> kHeader = {
    "",    "  0", "  1", "  2", "  3", "  4", "  5", "  6", "  7",
    "  8", "  9", "  A", "  B", "  C", "  D", "  E", "  F", ""};

}  // namespace

std::string_view HexRowText::Cell(int column) const {
  if (column == 0) return {address_.data(), address_.size() - 1};
  if (column >= 1 && column <= 16) {
    // Cells past count_ are hidden here, so bytes_ may keep what an earlier row left.
    return column <= count_ ? std::string_view(bytes_[column - 1].data(), 2) : std::string_view();
  }
  if (column == 17) return {text_.data(), static_cast<std::size_t>(count_)};
  return {};
}

void FormatHexRow(std::span<const std::uint8_t> buffer, std::uint32_t row, HexRowText& out) {
  // In 32 bits, row 0x10000000 times 16 would wrap to 0 and show the buffer's first row.
  const std::uint64_t start = std::uint64_t{row} * 16;
  std::uint32_t address = static_cast<std::uint32_t>(start);
  // "0x%06X": six digits, more when the address needs them (never inside 16 MiB).
  out.address_ = {'0', 'x'};
  for (int i = 0; i < 6; ++i) {
    out.address_[2 + i] = kDigits[(address >> (4 * (5 - i))) & 0xF];
  }
  out.address_[8] = '\0';
  // A 20-byte buffer gives 16 for row 0, 4 for row 1 and 0 for row 2; testing start first keeps
  // the unsigned subtraction from wrapping.
  out.count_ = start >= buffer.size()
                   ? 0
                   : static_cast<int>(std::min<std::uint64_t>(16, buffer.size() - start));
  for (int i = 0; i < out.count_; ++i) {
    const std::uint8_t b = buffer[start + i];
    out.bytes_[i] = {kDigits[b >> 4], kDigits[b & 0xF]};
    out.text_[i] = (b >= 0x20 && b <= 0x7F) ? static_cast<char>(b) : '.';
  }
}

std::string_view HexHeaderCell(int column) {
  return column >= 0 && column < kHexColumns ? kHeader[column] : std::string_view();
}

std::uint32_t ImageViewRows(const RangeFields& range) {
  // A range of 0 to 0xFFFFF gives 0xFFFF + 1 = 0x10000, which the 16-bit cast turns into 0.
  const auto rows = static_cast<std::uint16_t>((range.RangeEnd - range.RangeStart) / 16 + 1);
  return rows == 0 ? 0x10000 : rows;
}

std::uint32_t BootViewRows(std::uint16_t bootSize) {
  return bootSize / 16u + 1;
}

}  // namespace velmir::gang
