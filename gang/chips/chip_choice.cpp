/*
 * Carries out a change of chip once its settings are in TChipParams: the old image and bootloader
 * stop counting as loaded, the range is rebuilt from the chip's memory size, and the matching
 * bootloader is fetched. The returned view tells the window what to show.
 */
#include "gang/chips/chip_choice.h"

#include <cstdio>

#include "gang/chips/hex_rows.h"

namespace velmir::gang {

ChipChangeView ChipNameChanged(TChipParams& chip, RangeFields& range, AppImage& image,
                               Bootloader& boot, const std::filesystem::path& startDir,
                               Reporter& reporter, const BootloaderBytes* fromJob) {
  image.ImageLoaded = 0;
  // Cleared before the load, as a missing file leaves BootLoaded untouched and the old chip's
  // bootloader would still count as loaded.
  boot.BootLoaded = 0;
  reporter.InfoLine("Chip \"" + chip.ChipName + "\" is Selected!");
  char text[64];
  std::snprintf(text, sizeof text, "Chip Memory Size is %dKB.", chip.MemSizeKB);
  reporter.InfoLine(text);
  ApplyChipRange(chip, range);

  ChipChangeView view;
  std::snprintf(text, sizeof text, "0x%02X", chip.DeviceAddress);
  view.devAddrText = text;
  view.showBootPage = chip.UseBootloader == 1;
  if (chip.ChipSeries == kSeriesMT57) {
    view.showOscOut = false;
    // True for codes 0x40 and 0x41: MT5727xx, MT5724xx and MT5728xx.
    view.showHvp = chip.ChipCode >= 0x40;
  } else if (chip.ChipSeries == kSeriesMT58) {
    view.showHvp = false;
    view.showOscOut = true;
  }
  if (const auto row = BootloaderRowFor(chip.ChipSeries, chip.ChipCode)) {
    const bool loaded = fromJob != nullptr ? LoadBootloaderBytes(boot, *row, fromJob->name,
                                                                 fromJob->bytes, reporter)
                                           : LoadBootloader(boot, *row, startDir, reporter);
    if (loaded) {
      view.bootViewRows = BootViewRows(boot.BootSize);
    }
  }
  return view;
}

}  // namespace velmir::gang
