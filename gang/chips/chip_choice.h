// Choosing a chip: the new chip's range, and a new image and bootloader, as the chip table
// (gang/chip_catalogue.h) says; above the table, the image and the bootloader, which all
// three stay free of.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "gang/chips/app_image.h"
#include "gang/chips/bootloader.h"
#include "gang/chips/chip_catalogue.h"
#include "gang/shell/reporter.h"

namespace velmir::gang {

// What the main window shows after a new chip (MCUNameEditChange). Both views are emptied
// first; the Bootloader view is then filled with bootViewRows data rows (0: left empty).
struct ChipChangeView {
  std::string devAddrText;   // EditDevAddr, "0x%02X"
  bool showHvp = false;      // CheckBoxHVP visible; it is always unticked by a change
  bool showOscOut = false;   // ChkBoxOscOut visible; its tick is left as it is
  int clockIndex = 2;        // RadioGroupSpd: "I2C 400KHz"
  int voltIndex = 1;         // RadioGpVolt: "5.0V"
  bool showBootPage = true;  // TabSheetBOT
  std::uint32_t bootViewRows = 0;
};

// The non-window part of MCUNameEditChange: a new chip needs a new image and bootloader.
// Run it only when the name shown in MCUNameEdit actually changed. fromJob: the bootloader file
// a job carries, taken in place of the start folder's.
ChipChangeView ChipNameChanged(TChipParams& chip, RangeFields& range, AppImage& image,
                               Bootloader& boot, const std::filesystem::path& startDir,
                               Reporter& reporter, const BootloaderBytes* fromJob = nullptr);

}  // namespace velmir::gang
