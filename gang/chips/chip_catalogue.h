// The chip catalogue: the two series, the chip table, what confirming a chip sets, the
// address range a chip gives, and which bootloader file goes with it. What choosing a chip
// does to the image and the bootloader is gang/chip_choice.h.
//
// All of this is process-wide state of the gang programmer; the owner keeps one TChipParams
// and one RangeFields for the whole run and passes them in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmir::gang {

inline constexpr std::uint8_t kSeriesMT57 = 0;
inline constexpr std::uint8_t kSeriesMT58 = 8;

// The chosen chip. Start-up values as below.
struct TChipParams {
  std::string ChipName;           // exactly as confirmed in the dialog
  std::uint8_t ChipSelected = 0;  // 1 once any chip was confirmed
  std::uint8_t UseBootloader = 0;
  std::uint8_t ChipSeries = kSeriesMT57;
  std::uint8_t ChipCode = 0;
  std::uint16_t MemSizeKB = 4;   // an image load replaces it by the image size in KB
  std::uint16_t ChipSizeKB = 0;  // MemSizeKB as confirmed; image loads leave it alone
  std::uint8_t DeviceAddress = 0;
  std::uint16_t AppSizeLimit = 0;  // largest application image in bytes
  // Constants that only travel to the units in the settings block.
  std::uint8_t ParamB1 = 0x40;
  std::uint16_t ParamW12 = 0;
  std::uint16_t ParamW14 = 16;
  std::uint8_t ParamB18 = 0;
  std::uint8_t ParamB19 = 0;
  std::uint8_t ParamB48 = 0;
  std::uint8_t ParamB49 = 0;
  std::uint16_t ParamW52 = 0;
};

// The address range of the image: set by a chip selection, adjusted by every image load.
struct RangeFields {
  std::uint16_t DataSize = 0x2000;
  std::uint16_t StartAddr16 = 0;
  std::uint16_t EndAddr16 = 0;
  std::uint32_t RangeStart = 0;
  std::uint32_t RangeEnd = 0xFFF;
};

struct SeriesEntry {
  std::string_view name;
  std::uint8_t lastChipIndex;  // number of chips minus one
  std::uint8_t seriesCode;     // ChipSeries
};

// In the dialog's order.
inline constexpr std::array<SeriesEntry, 2> kSeriesTable = {{
    {"MT57xxx", 6, kSeriesMT57},
    {"MT58xxx", 0, kSeriesMT58},
}};

// The chip names the dialog lists for a series, in its order; empty for a bad index.
std::span<const std::string_view> SeriesChipNames(std::size_t seriesIndex);

struct Mt57ChipRow {
  std::string_view name;
  std::uint8_t chipCode;
  std::uint16_t memSizeKB;
  std::uint16_t appSizeLimit;
  std::uint8_t deviceAddress;
  std::uint16_t paramW14;
  std::uint16_t paramW52;
};

// In the order names are compared (not the dialog's order).
inline constexpr std::array<Mt57ChipRow, 7> kMt57ChipTable = {{
    {"MT5715xx", 0x00, 8, 8096, 0xAC, 128, 100},
    {"MT5725xx", 0x10, 16, 16000, 0x56, 64, 210},
    {"MT5721xx", 0x12, 16, 16000, 0x56, 128, 210},
    {"MT5705xx", 0x20, 8, 7968, 0x50, 512, 210},
    {"MT5727xx", 0x40, 16, 16384, 0x56, 256, 210},
    {"MT5724xx", 0x41, 16, 16384, 0x56, 256, 210},
    {"MT5728xx", 0x41, 16, 16384, 0x56, 256, 210},
}};

// Whole, case-sensitive name match; an unknown name takes MemSizeKB 8, ChipCode 0 and
// ParamW14 128 and keeps AppSizeLimit, DeviceAddress and ParamW52 of the previous chip.
void SetMT57ChipParams(TChipParams& chip, std::string_view name);
void SetMT58ChipParams(TChipParams& chip);

// The dialog's OK (BitBtnOKClick): the series comes from the list, not from the name, so a
// name typed while "MT58xxx" is selected gets the MT58xxx values.
void ConfirmChip(TChipParams& chip, std::size_t seriesIndex, std::string_view typedName);

// The range part of ApplyChipSettings.
void ApplyChipRange(const TChipParams& chip, RangeFields& range);

// One row of the bootloader file table each.
enum class BootloaderRow {
  kMT5715,  // ChipCode 0x00 and unknown MT57xxx names; stored reversed
  kMT5725,  // ChipCode 0x10, 0x12
  kMT5705,  // ChipCode 0x20
  kMT5727,  // ChipCode 0x40
  kMT5728,  // any other MT57xxx code
  kMT581x,  // the MT58xxx series
};

// nullopt for a series that is neither MT57xxx nor MT58xxx.
std::optional<BootloaderRow> BootloaderRowFor(std::uint8_t chipSeries, std::uint8_t chipCode);

}  // namespace velmir::gang
