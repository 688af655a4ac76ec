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
#include <span>
#include <string>
#include <string_view>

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

// How a file named as binary whose whole content is Intel HEX or S-record text is taken
// (image::RecordTextOf: every line shaped as a record, good or damaged). Such a file loaded
// as its bytes would put record text into every chip, so it is never taken without a word.
enum class RecordTextTake {
  kAsk,      // not loaded; LoadAppImage answers kRecordText and its caller asks the operator
  kRefuse,   // refused with a box that names the format, then `anyway`
  kAsBytes,  // loaded as its bytes, with a warning line: the operator asked for that
};
struct RecordTextRule {
  RecordTextTake take = RecordTextTake::kAsk;
  std::string anyway;  // kRefuse: how the user loads it as bytes anyway, ends the box
};

struct ImageLoad {
  enum Kind { kLoaded, kNotLoaded, kRecordText } kind = kNotLoaded;
  std::string recordText;  // kRecordText: what the file holds and how to name it (a sentence)
  bool operator==(Kind other) const { return kind == other; }
};

// LoadAppImage after the open dialog returned file. Refused at once, with a box, before any
// chip is chosen: there is nothing to measure the file against. Otherwise the chip's own
// limits are restored (MemSizeKB and the range fields as if the chip had just been chosen),
// the buffer is zero-filled and the file read with the reader its name asks for
// (image/file_format.h; a binary that holds record text is taken as `rule` says), then
// CheckImageSize (MT57xxx) or FindImageRange (MT58xxx) and ComputeImageChecksums.
// kNotLoaded when the file could not be read, holds a bad record or holds no data (no byte
// other than 0x00), or is record text that `rule` refuses: then a message box names the file
// and the fault, the pane says the load failed, ImageLoaded is 0 and the window empties
// HexViewer. kRecordText (rule kAsk): the same state, without box or line; the caller asks
// with recordText and loads again with kAsBytes on Yes. On kLoaded the window refills HexViewer
// (ImageViewRows); ImageLoaded may still be 0 when the image was too large for the chip.
ImageLoad LoadAppImage(AppImage& image, TChipParams& chip, RangeFields& range, Reporter& reporter,
                       const std::filesystem::path& file, const RecordTextRule& rule = {});

// The same over bytes a job holds in place of a file: the buffer as an earlier load left it,
// from address 0 on (a job keeps the image, not its file). Measured as a binary, named `name`
// in the lines and boxes; no question about record text is asked (the bytes were judged when
// the job was made).
ImageLoad LoadAppImageBytes(AppImage& image, TChipParams& chip, RangeFields& range,
                            Reporter& reporter, std::string_view name,
                            std::span<const std::uint8_t> bytes);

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
