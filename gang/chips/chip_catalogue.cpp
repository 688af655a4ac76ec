/*
 * Turns a series index and a typed name into a chip's settings, and those into an address range
 * and a bootloader row. ConfirmChip has to come first: ApplyChipRange reads the MemSizeKB it sets,
 * and BootloaderRowFor is given the ChipSeries and ChipCode it sets. Results go into the caller's
 * structs or the return value; nothing is kept here between calls.
 */
#include "gang/chips/chip_catalogue.h"

namespace velmir::gang {

namespace {

// The dialog lists the MT57xxx chips in this order.
constexpr std::array<std::string_view, 7> kMt57Names = {
    "MT5715xx", "MT5725xx", "MT5721xx", "MT5705xx", "MT5724xx", "MT5727xx", "MT5728xx"};
constexpr std::array<std::string_view, 1> kMt58Names = {"MT5815xx"};

void SetCommonParams(TChipParams& chip) {
  chip.ParamB48 = 3;
  chip.ParamB49 = 3;
  chip.ParamB19 = 7;
}

}  // namespace

std::span<const std::string_view> SeriesChipNames(std::size_t seriesIndex) {
  switch (seriesIndex) {
    case 0:
      return kMt57Names;
    case 1:
      return kMt58Names;
    default:
      return {};
  }
}

void SetMT57ChipParams(TChipParams& chip, std::string_view name) {
  // The defaults come before the search, so a name that matches no row is left with them.
  chip.ParamW12 = 0;
  chip.ChipCode = 0;
  chip.ParamW14 = 128;
  chip.MemSizeKB = 8;
  for (const Mt57ChipRow& row : kMt57ChipTable) {
    if (row.name == name) {
      chip.ChipCode = row.chipCode;
      chip.MemSizeKB = row.memSizeKB;
      chip.AppSizeLimit = row.appSizeLimit;
      chip.DeviceAddress = row.deviceAddress;
      chip.ParamW14 = row.paramW14;
      chip.ParamW52 = row.paramW52;
      break;
    }
  }
  SetCommonParams(chip);
  chip.ParamB18 = 1;
}

void SetMT58ChipParams(TChipParams& chip) {
  chip.ParamW12 = 0;
  chip.ParamW14 = 512;
  chip.MemSizeKB = 64;
  chip.ChipCode = 0;
  chip.ParamW52 = 6;
  chip.DeviceAddress = 0x58;
  SetCommonParams(chip);
  chip.ParamB18 = 3;
  chip.AppSizeLimit = 0xFFFF;
}

void ConfirmChip(TChipParams& chip, std::size_t seriesIndex, std::string_view typedName) {
  chip.UseBootloader = 1;
  chip.ChipSelected = 1;
  chip.ParamB1 = 0x40;
  // An index past the table falls back to entry 0, the MT57xxx series.
  chip.ChipSeries = kSeriesTable[seriesIndex < kSeriesTable.size() ? seriesIndex : 0].seriesCode;
  chip.ChipName = std::string(typedName);
  if (chip.ChipSeries == kSeriesMT57) {
    SetMT57ChipParams(chip, typedName);
  } else {
    SetMT58ChipParams(chip);
  }
  // Copied last, since MemSizeKB holds the new chip's size only after the setters above.
  chip.ChipSizeKB = chip.MemSizeKB;
}

void ApplyChipRange(const TChipParams& chip, RangeFields& range) {
  range.StartAddr16 = 0;
  range.DataSize = static_cast<std::uint16_t>(chip.MemSizeKB * 1024);  // 64 KB gives 0
  // Where DataSize wrapped to 0, 0 + 0 - 1 cut to 16 bits still gives 0xFFFF, the true last
  // address; 8 KB gives 0x1FFF.
  range.EndAddr16 = static_cast<std::uint16_t>(range.StartAddr16 + range.DataSize - 1);
  range.RangeStart = 0;
  // Worked out in 32 bits from MemSizeKB rather than from DataSize, which is 0 for 64 KB.
  range.RangeEnd = std::uint32_t{chip.MemSizeKB} * 1024 - 1;
}

std::optional<BootloaderRow> BootloaderRowFor(std::uint8_t chipSeries, std::uint8_t chipCode) {
  if (chipSeries == kSeriesMT58) return BootloaderRow::kMT581x;
  if (chipSeries != kSeriesMT57) return std::nullopt;
  switch (chipCode) {
    case 0x00:
      return BootloaderRow::kMT5715;
    case 0x10:
    case 0x12:
      return BootloaderRow::kMT5725;
    case 0x20:
      return BootloaderRow::kMT5705;
    case 0x40:
      return BootloaderRow::kMT5727;
    // Code 0x41, shared by MT5724xx and MT5728xx, lands here.
    default:
      return BootloaderRow::kMT5728;
  }
}

}  // namespace velmir::gang
