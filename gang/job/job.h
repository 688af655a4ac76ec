// The job that the requests carry: the chosen chip, the image range, the two buffers with
// their checksums, and the operator's options as GatherSettings left them. A Job refers to
// the owner's records and reads them when each request is built: never through a view into
// a string the owner may assign again (a view keeps the old pointer and length).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "gang/chips/app_image.h"
#include "gang/chips/bootloader.h"
#include "gang/chips/chip_catalogue.h"

namespace velmir::gang {

// The option and serial-number fields of the settings block, in their start values.
// GatherSettings replaces every one of them before a packet carries the block.
struct JobSettings {
  std::uint8_t AutoDetect = 0;      // 0x0F: automatic chip detection
  std::uint8_t VoltageCode = 0;     // 0x00 3.3 V, 0x08 5.0 V, 0x04 1.8 V
  std::uint8_t OptionFlags = 0;     // bit 7 supply stays on, bit 2 ignore match, bit 4 not blank
  std::uint8_t PowerDownTime = 0;   // 10 ms units
  std::uint8_t ChipInTime = 50;     // 5 ms units
  std::uint8_t TakeOffTime = 50;    // 5 ms units
  std::uint8_t VddSettleTime = 10;  // 10 ms units
  std::uint8_t ClockCode = 10;
  std::uint8_t SnFlags = 0;  // bit 5 quantity limit, bits 0 and 3 serial-number format
  std::uint8_t SnLength = 0;
  std::uint16_t SnIncrement = 0;
  std::uint32_t QuantityLimit = 0;
  std::uint32_t SnAddress = 0;
  std::uint32_t SnStart = 0;

  bool operator==(const JobSettings&) const = default;
};

// The text every download start carries in its file-name field: the hidden edit's text,
// which nothing changes.
inline constexpr std::string_view kEditFilNameText = "EditFilName";

// Serial-number ranges split between the units of one operation: the unit in slot k of
// `units` numbers its chips from SnStart + (k-1) * SnIncrement on, by units * SnIncrement, so
// that no two units give a chip the same number. Slot 0: the channel's unit is sent the
// settings as gathered.
struct SnShares {
  std::array<std::uint8_t, 8> slot{};  // by channel 1..8
  std::uint8_t units = 0;

  bool operator==(const SnShares&) const = default;
};

struct Job {
  const TChipParams& chip;  // ParamB19 and DeviceAddress as gathered
  const RangeFields& range;
  const AppImage& image;  // AppBuffer, MtSum, ImageSum, ImageCrc
  const Bootloader& boot;
  const JobSettings& settings;
  const std::string& chipNameText;                   // what MCUNameEdit shows
  std::string_view fileNameText = kEditFilNameText;  // a constant: never changes
  const SnShares* snShares = nullptr;                // nullptr: no split
};

// The settings the unit of the channel (1..8) is sent: the gathered ones, with its own
// serial-number start and increment when the ranges are split.
JobSettings SettingsOfChannel(const Job& job, int channel);

}  // namespace velmir::gang
