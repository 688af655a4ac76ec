// The serial-number fields of the settings block, read from the form whenever the settings
// are gathered.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gang/chips/app_image.h"
#include "gang/job/form_options.h"
#include "gang/job/job.h"
#include "gang/shell/reporter.h"

namespace velmir::gang {

// SnLength, SnIncrement, the format bits 0 and 3 of SnFlags (bit 5 is the quantity limit,
// set before), SnStart and SnAddress, with their pane lines. Throws NumberTextError.
void GatherSnSettings(const SerialNumberOptions& sn, JobSettings& settings, Reporter& reporter);

// SNEdit's length limit for typing: 9 characters while the start value is shown in decimal,
// 10 in hexadecimal.
inline constexpr int kSnEditDecimalLength = 9;
inline constexpr int kSnEditHexLength = 10;

// The serial number's start value in text in decimal ("%d", so 0xFFFFFFFF reads -1) or as
// "0x%08X". Throws NumberTextError. A decimal text may be longer than SNEdit's typing
// limit (2147483647, -1000000000); the window shows it whole.
std::string SnStartDisplayText(std::string_view text, bool decimal);

// The fixed data's bytes into AppBuffer from address on, wrapping inside the 1 MiB buffer.
// Neither the range, DataSize nor MtSum changes: the bytes count only where they fall
// inside the image range.
void WriteFixedSnData(AppImage& image, std::uint32_t address, std::string_view bytes);

}  // namespace velmir::gang
