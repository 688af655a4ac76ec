/*
 * Pins down the text of the hex view: an address, sixteen byte cells and a character column per
 * row, the header above them, and the number of rows a view has. FormatHexRow fills a HexRowText
 * that the caller may reuse, and the cells are read back by column number.
 */
#include "gang/chips/hex_rows.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmir::gang {
namespace {

TEST(HexRows, FormatsAddressBytesAndText) {
  std::vector<std::uint8_t> buffer(0x2000, 0);
  // Row 0x1FF starts at 0x1FF * 16 = 0x1FF0. The bytes probe the edges of the character column:
  // 0x20, 0x7E and 0x7F appear as themselves, while 0x1F and 0x80 turn into dots.
  const std::uint8_t row[16] = {'H',  'i',  0x1F, 0x20, 0x7E, 0x7F, 0x80, 0xFF,
                                0x00, 0x41, 0x0A, 0x30, 0x39, 0xAB, 0xCD, 0xEF};
  std::copy(std::begin(row), std::end(row), buffer.begin() + 0x1FF0);
  HexRowText text;
  FormatHexRow(buffer, 0x1FF, text);
  EXPECT_EQ(text.Cell(0), "0x001FF0");
  EXPECT_EQ(text.Cell(1), "48");
  EXPECT_EQ(text.Cell(3), "1F");
  EXPECT_EQ(text.Cell(8), "FF");
  EXPECT_EQ(text.Cell(16), "EF");
  EXPECT_EQ(std::string(text.Cell(17)), std::string("Hi. ~\x7F...A.09...", 16));
  EXPECT_EQ(text.Cell(18), "");
}

TEST(HexRows, LastRowOfTheImageAndRowsPastTheBuffer) {
  std::vector<std::uint8_t> buffer(0x100000, 0x5A);
  HexRowText text;
  FormatHexRow(buffer, 0xFFFF, text);
  EXPECT_EQ(text.Cell(0), "0x0FFFF0");
  EXPECT_EQ(text.Cell(16), "5A");
  EXPECT_EQ(text.Cell(17), "ZZZZZZZZZZZZZZZZ");
  // With 0x18 = 24 bytes, row 1 has just bytes 16 to 23: cells 1 to 8 are filled and the rest go
  // blank. The reused text held a full row before, so stale cells would show up here.
  FormatHexRow(std::span<const std::uint8_t>(buffer).first(0x18), 1, text);
  EXPECT_EQ(text.Cell(8), "5A");
  EXPECT_EQ(text.Cell(9), "");
  EXPECT_EQ(text.Cell(17), "ZZZZZZZZ");
}

TEST(HexRows, Header) {
  EXPECT_EQ(HexHeaderCell(0), "");
  EXPECT_EQ(HexHeaderCell(1), "  0");
  EXPECT_EQ(HexHeaderCell(16), "  F");
  EXPECT_EQ(HexHeaderCell(17), "");
}

TEST(HexRows, RowCounts) {
  // Rows are (RangeEnd + 1) / 16, so 0xFFF gives 0x100. The last two entries hold the limits: at
  // most 0x10000 rows and at least one.
  const struct {
    std::uint32_t rangeEnd;
    std::uint32_t rows;
  } image[] = {{0xFFF, 0x100},     {0x1FFF, 0x200},       {0xFFFF, 0x1000},
               {0xFFFFF, 0x10000}, {0xFFFFFFFF, 0x10000}, {0, 1}};
  for (const auto& c : image) {
    RangeFields range;
    range.RangeEnd = c.rangeEnd;
    EXPECT_EQ(ImageViewRows(range), c.rows) << c.rangeEnd;
  }
  // One row more than the full sixteens: 2048 / 16 + 1 = 129, and 4 / 16 + 1 = 1.
  EXPECT_EQ(BootViewRows(2048), 129u);
  EXPECT_EQ(BootViewRows(4096), 257u);
  EXPECT_EQ(BootViewRows(4), 1u);
  EXPECT_EQ(BootViewRows(0), 1u);
}

}  // namespace
}  // namespace velmir::gang
