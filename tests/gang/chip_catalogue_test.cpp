/*
 * Pins the chip tables: which names each series offers, which parameters a confirmed name sets,
 * the address range that follows from them, and the bootloader row for a series and code. The
 * table test confirms a name, checks the chip fields, looks up the bootloader row and then applies
 * the range, so one line of data covers the whole path. Confirming works on the fields as they
 * stand, because an unknown name keeps some of them.
 */
#include "gang/chips/chip_catalogue.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmir::gang {
namespace {

TEST(ChipCatalogue, SeriesListTheirChipsInDialogOrder) {
  ASSERT_EQ(kSeriesTable.size(), 2u);
  EXPECT_EQ(kSeriesTable[0].name, "MT57xxx");
  EXPECT_EQ(kSeriesTable[1].name, "MT58xxx");
  // begin and end come from two separate calls, which works only while both look at the same
  // stored table and not at a copy.
  const std::vector<std::string_view> mt57(SeriesChipNames(0).begin(), SeriesChipNames(0).end());
  EXPECT_EQ(mt57, (std::vector<std::string_view>{"MT5715xx", "MT5725xx", "MT5721xx", "MT5705xx",
                                                 "MT5724xx", "MT5727xx", "MT5728xx"}));
  ASSERT_EQ(SeriesChipNames(1).size(), 1u);
  EXPECT_EQ(SeriesChipNames(1)[0], "MT5815xx");
  for (std::size_t i = 0; i < kSeriesTable.size(); ++i) {
    // lastChipIndex is an index and not a count, hence the + 1: seven names go with 6.
    EXPECT_EQ(SeriesChipNames(i).size(), kSeriesTable[i].lastChipIndex + 1u);
  }
  // A series past the table gives an empty list, not an access out of range.
  EXPECT_TRUE(SeriesChipNames(2).empty());
}

// The label becomes the test's name, so it must be unique and made of letters and digits.
struct ChipCase {
  const char* label;
  std::size_t series;
  const char* name;
  // Expected after confirming, starting from the "MT5705xx" values.
  std::uint8_t chipSeries, chipCode;
  std::uint16_t memKB, appSizeLimit;
  std::uint8_t devAddr;
  std::uint16_t w14, w52;
  std::uint8_t b18;
  BootloaderRow boot;
  // ApplyChipRange
  std::uint16_t dataSize, endAddr16;
  std::uint32_t rangeEnd;
};

class ChipTable : public testing::TestWithParam<ChipCase> {};

TEST_P(ChipTable, ConfirmingSetsTheRowAndItsRange) {
  const ChipCase& c = GetParam();
  TChipParams chip;
  // Sets AppSizeLimit 7968, DeviceAddress 0x50 and ParamW52 210, which the rows for unknown names
  // expect to find unchanged.
  ConfirmChip(chip, 0, "MT5705xx");  // the values an unknown name keeps
  ConfirmChip(chip, c.series, c.name);
  EXPECT_EQ(chip.ChipName, c.name);
  EXPECT_EQ(chip.ChipSelected, 1);
  EXPECT_EQ(chip.UseBootloader, 1);
  EXPECT_EQ(chip.ParamB1, 0x40);
  EXPECT_EQ(chip.ChipSeries, c.chipSeries);
  EXPECT_EQ(chip.ChipCode, c.chipCode);
  // Both sizes agree right after confirming. Loading an image can lower MemSizeKB later, while
  // ChipSizeKB stays with the chip.
  EXPECT_EQ(chip.MemSizeKB, c.memKB);
  EXPECT_EQ(chip.ChipSizeKB, c.memKB);
  EXPECT_EQ(chip.AppSizeLimit, c.appSizeLimit);
  EXPECT_EQ(chip.DeviceAddress, c.devAddr);
  EXPECT_EQ(chip.ParamW14, c.w14);
  EXPECT_EQ(chip.ParamW52, c.w52);
  EXPECT_EQ(chip.ParamB18, c.b18);
  // These four come out the same for all chips in the table, so they have no column.
  EXPECT_EQ(chip.ParamW12, 0);
  EXPECT_EQ(chip.ParamB19, 7);
  EXPECT_EQ(chip.ParamB48, 3);
  EXPECT_EQ(chip.ParamB49, 3);
  EXPECT_EQ(BootloaderRowFor(chip.ChipSeries, chip.ChipCode), c.boot);

  RangeFields range;
  // Junk start values, to prove that applying the range writes both starts back to 0.
  range.StartAddr16 = 0x55;
  range.RangeStart = 0x77;
  ApplyChipRange(chip, range);
  EXPECT_EQ(range.StartAddr16, 0);
  EXPECT_EQ(range.DataSize, c.dataSize);
  EXPECT_EQ(range.EndAddr16, c.endAddr16);
  EXPECT_EQ(range.RangeStart, 0u);
  EXPECT_EQ(range.RangeEnd, c.rangeEnd);
}

using R = BootloaderRow;
// An unknown name ends with code 0x00 and the MT5715 bootloader like a real MT5715xx, but with
// 7968, 0x50 and 210 where the real chip sets 8096, 0xAC and 100. For the range, 16 KB gives size
// 0x4000 and last address 0x3FFF.
INSTANTIATE_TEST_SUITE_P(
    Rows, ChipTable,
    testing::Values(
        ChipCase{"MT5715", 0, "MT5715xx", 0, 0x00, 8, 8096, 0xAC, 128, 100, 1, R::kMT5715, 0x2000,
                 0x1FFF, 0x1FFF},
        ChipCase{"MT5725", 0, "MT5725xx", 0, 0x10, 16, 16000, 0x56, 64, 210, 1, R::kMT5725, 0x4000,
                 0x3FFF, 0x3FFF},
        ChipCase{"MT5721", 0, "MT5721xx", 0, 0x12, 16, 16000, 0x56, 128, 210, 1, R::kMT5725, 0x4000,
                 0x3FFF, 0x3FFF},
        ChipCase{"MT5705", 0, "MT5705xx", 0, 0x20, 8, 7968, 0x50, 512, 210, 1, R::kMT5705, 0x2000,
                 0x1FFF, 0x1FFF},
        ChipCase{"MT5727", 0, "MT5727xx", 0, 0x40, 16, 16384, 0x56, 256, 210, 1, R::kMT5727, 0x4000,
                 0x3FFF, 0x3FFF},
        ChipCase{"MT5724", 0, "MT5724xx", 0, 0x41, 16, 16384, 0x56, 256, 210, 1, R::kMT5728, 0x4000,
                 0x3FFF, 0x3FFF},
        ChipCase{"MT5728", 0, "MT5728xx", 0, 0x41, 16, 16384, 0x56, 256, 210, 1, R::kMT5728, 0x4000,
                 0x3FFF, 0x3FFF},
        // Unknown MT57xxx names keep AppSizeLimit, DeviceAddress and ParamW52 of the last chip.
        ChipCase{"typedUnknown", 0, "MT5799xx", 0, 0x00, 8, 7968, 0x50, 128, 210, 1, R::kMT5715,
                 0x2000, 0x1FFF, 0x1FFF},
        ChipCase{"noPrefixMatch", 0, "MT5725", 0, 0x00, 8, 7968, 0x50, 128, 210, 1, R::kMT5715,
                 0x2000, 0x1FFF, 0x1FFF},
        ChipCase{"caseSensitive", 0, "mt5725xx", 0, 0x00, 8, 7968, 0x50, 128, 210, 1, R::kMT5715,
                 0x2000, 0x1FFF, 0x1FFF},
        ChipCase{"empty", 0, "", 0, 0x00, 8, 7968, 0x50, 128, 210, 1, R::kMT5715, 0x2000, 0x1FFF,
                 0x1FFF},
        // 64 KB: DataSize wraps to 0, the 16-bit end to 0xFFFF.
        ChipCase{"MT5815", 1, "MT5815xx", 8, 0x00, 64, 0xFFFF, 0x58, 512, 6, 3, R::kMT581x, 0,
                 0xFFFF, 0xFFFF},
        // The series comes from the list, not from the name.
        ChipCase{"MT57NameInMT58", 1, "MT5725xx", 8, 0x00, 64, 0xFFFF, 0x58, 512, 6, 3, R::kMT581x,
                 0, 0xFFFF, 0xFFFF}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ChipCatalogue, BootloaderChoiceByCode) {
  EXPECT_EQ(BootloaderRowFor(0, 0x00), R::kMT5715);
  EXPECT_EQ(BootloaderRowFor(0, 0x10), R::kMT5725);
  EXPECT_EQ(BootloaderRowFor(0, 0x12), R::kMT5725);
  EXPECT_EQ(BootloaderRowFor(0, 0x20), R::kMT5705);
  EXPECT_EQ(BootloaderRowFor(0, 0x40), R::kMT5727);
  EXPECT_EQ(BootloaderRowFor(0, 0x41), R::kMT5728);
  // A code not in the table falls to the MT5728 row within series 0. In series 8 the code does not
  // matter, and an unknown series has no row at all.
  EXPECT_EQ(BootloaderRowFor(0, 0x99), R::kMT5728);
  EXPECT_EQ(BootloaderRowFor(8, 0x41), R::kMT581x);
  EXPECT_EQ(BootloaderRowFor(3, 0), std::nullopt);
}

}  // namespace
}  // namespace velmir::gang
