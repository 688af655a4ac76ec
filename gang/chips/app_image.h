// The application image: the 1 MiB buffer indexed by chip address, its state, loading a
// file into it, the size check against the chip, the data range, the checksums and saving.
//
// The window runs the dialogs and the hex view (hex_rows.h); these routines do the rest and
// say everything through the Reporter.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "gang/chips/chip_catalogue.h"
#include "gang/shell/reporter.h"

namespace velmir::gang {

inline constexpr std::size_t kAppBufferSize = 0x100000;
inline constexpr std::uint32_t kAppBufferLastRow = 0xFFFF;  // 65,536 rows of 16 bytes

// One for the whole run, made once by the owner (it is 1 MiB: put it on the heap, e.g.
// std::make_unique<AppImage>()). Made in its start-up state: every byte 0xFF.
struct AppImage {
  AppImage() { AppBuffer.fill(0xFF); }

  std::array<std::uint8_t, kAppBufferSize> AppBuffer;
  std::uint8_t ImageLoaded = 0;
  std::uint32_t LoadStart = 0;
  std::uint32_t LoadEnd = 0;
  std::uint8_t MtSum = 0;      // XOR of the image bytes (MT57xxx), "MT Sum"
  std::uint16_t ImageSum = 0;  // two's complement of the additive sum, "ACC Check Sum"
  std::uint16_t ImageCrc = 0;  // the maker check value, "CRC Check Sum"
};

// LoadAppImage after the open dialog returned file. Refused at once, with a box, before any
// chip is chosen: there is nothing to measure the file against. Otherwise the chip's own
// limits are restored (MemSizeKB and the range fields as if the chip had just been chosen),
// the buffer is zero-filled and the file read with the reader its name asks for
// (image/file_format.h; a binary that holds record text gets a warning line), then
// CheckImageSize (MT57xxx) or FindImageRange (MT58xxx) and ComputeImageChecksums.
// Returns false when the file could not be read, holds a bad record or holds no data (no
// byte other than 0x00): then a message box names the file and the fault, the pane says the
// load failed, ImageLoaded is 0 and the window empties HexViewer. On true the window refills
// HexViewer (ImageViewRows); ImageLoaded may still be 0 when the image was too large for
// the chip.
bool LoadAppImage(AppImage& image, TChipParams& chip, RangeFields& range, Reporter& reporter,
                  const std::filesystem::path& file);

// The size checks take dataEnd, the highest address the file put data at (for a binary its
// last non-zero byte), and MemSizeKB and the range fields as the chip sets them.
//
// MT57xxx: measures the image up to its last non-zero byte and sets DataSize, EndAddr16,
// RangeEnd, MemSizeKB and MtSum. An image that reaches past AppSizeLimit or past the chip's
// memory is refused ("File size is out of Chip, ...", a line naming dataEnd, ImageLoaded 0).
void CheckImageSize(AppImage& image, TChipParams& chip, RangeFields& range, Reporter& reporter,
                    std::uint32_t dataEnd);

// MT58xxx: lowers RangeEnd to the 4 KB block of the last non-zero byte; data past the
// chip's memory is refused as above and leaves the range at the whole chip.
void FindImageRange(AppImage& image, TChipParams& chip, RangeFields& range, Reporter& reporter,
                    std::uint32_t dataEnd);

// ImageSum and ImageCrc of [RangeStart, RangeEnd] and their lines. This is ShowImageInfo
// without the view: callers refresh HexViewer after it.
void ComputeImageChecksums(AppImage& image, const RangeFields& range, Reporter& reporter);

// Saving the image: askFileName runs the save dialog (nullopt when cancelled); it is only
// asked when there is an image to save. False when the chosen file could not be written.
bool SaveAppImage(const AppImage& image, const RangeFields& range, Reporter& reporter,
                  const std::function<std::optional<std::filesystem::path>()>& askFileName);

}  // namespace velmir::gang
