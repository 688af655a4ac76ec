/*
 * Loads a firmware file into AppBuffer, settles the address range it fills, sums that range and
 * can save it back as binary. LoadAppImage drives the order: clear, decode by extension, fit the
 * range by chip series, then compute the checksums, which read the range just fitted. RangeFields
 * is the state that ties the steps together, and SaveAppImage later writes the same range.
 * ImageLoaded tells whether the buffer holds a usable image.
 */
#include "gang/app_image.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "image/library.h"

namespace velmir::gang {

namespace {

constexpr std::string_view kDataTooLarge = "Data size is out of Chip, Please Check......!";
constexpr std::string_view kFileTooLarge = "File size is out of Chip, Please Check......!";
constexpr std::string_view kNothingToSave = "No Data need to be Saved!";

// Bytes cleared above the size limit of a refused image.
constexpr std::size_t kRefusedClearSize = 8192;

// Returns the text from the last dot on, dot included and upper-cased, or an empty string when
// there is no dot. The cast to unsigned char is needed because toupper is undefined for negative
// char values.
std::string UpperExtension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  std::string ext = name.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext;
}

// The format must hold exactly one unsigned conversion; text beyond 95 characters is cut off.
void Line(Reporter& reporter, const char* format, unsigned value) {
  char text[96];
  std::snprintf(text, sizeof text, format, value);
  reporter.InfoLine(text);
}

}  // namespace

// No name is refused: a missing or unknown extension means binary, while "fw.s19" becomes ".S19"
// and is read as S-records.
ImageFormat AppFileFormat(const std::filesystem::path& file) {
  const std::string ext = UpperExtension(file.string());
  if (ext == ".HEX") return ImageFormat::kIntelHex;
  if (ext == ".S19") return ImageFormat::kSRecord;
  return ImageFormat::kBinary;
}

// False means the decoder failed. An image refused for its size still returns true, with
// ImageLoaded set to 0 by CheckImageSize, so callers that need a usable image must look at that
// field too.
bool LoadAppImage(AppImage& image, TChipParams& chip, RangeFields& range, Reporter& reporter,
                  const std::filesystem::path& file) {
  image.LoadStart = 0;
  image.LoadEnd = 0;
  // Zero is what the range scans take for empty, so a different fill value here would make every
  // image seem to reach the top.
  image::InitialDataBuffer(image.AppBuffer, kAppBufferLastRow, 0x00);
  image.ImageLoaded = 1;
  reporter.EmptyLine();
  reporter.InfoLine("Load Firmware file of \"" + file.string() + "\"!");

  image::Result result;
  switch (AppFileFormat(file)) {
    case ImageFormat::kIntelHex:
      result = image::DoOpenFile_HEX_Routine(file, image.AppBuffer, image.LoadStart, image.LoadEnd);
      break;
    case ImageFormat::kSRecord:
      result = image::DoOpenFile_S19_Routine(file, image.AppBuffer, image.LoadStart, image.LoadEnd);
      break;
    case ImageFormat::kBinary:
      // The binary reader is given no LoadStart, so the 0 set above stands.
      result = image::DoOpenFile_BIN_Routine(file, image.AppBuffer, image.LoadEnd);
      break;
  }
  if (!result.ok) {
    // A damaged file must never pass for an image: it would be programmed into every chip.
    image.ImageLoaded = 0;
    reporter.InfoLine("Load Firmware file failed: " + result.error);
    reporter.MessageBox(result.error);
    return false;
  }

  // For a chip of another series the range stays as the caller set it, and the checksums cover
  // that.
  if (chip.ChipSeries == kSeriesMT57) {
    CheckImageSize(image, chip, range, reporter);
  } else if (chip.ChipSeries == kSeriesMT58) {
    FindImageRange(image, chip, range, reporter);
  }
  ComputeImageChecksums(image, range, reporter);
  return true;
}

// Finds the last non-zero byte, then rounds the range up to a 4 KB boundary. With a last byte at
// 0x1234 and a higher limit, LoadEnd is 0x1237, DataSize 0x1238, RangeEnd 0x1FFF and MemSizeKB 8.
void CheckImageSize(AppImage& image, TChipParams& chip, RangeFields& range, Reporter& reporter) {
  // 16-bit arithmetic: a 64 KB chip scans from 0xFFFF, and "none" is 0xFFFF.
  const std::uint16_t top = static_cast<std::uint16_t>(chip.MemSizeKB * 1024 - 1);
  std::uint16_t last = 0xFFFF;
  // The index is 32 bits wide because it starts at 0x10000 for a 64 KB chip; testing before the
  // decrement lets it visit address 0 and stop without wrapping.
  for (std::uint32_t i = top + 1; i-- > 0;) {
    if (image.AppBuffer[i] != 0x00) {
      last = static_cast<std::uint16_t>(i);
      break;
    }
  }
  image.LoadEnd = std::uint32_t{last} | 3;  // end of the 4-byte word

  if (image.LoadEnd > chip.AppSizeLimit) reporter.MessageBox(kDataTooLarge);
  // LoadEnd is the address of the last byte, so it must lie below the limit: a limit of 0x4000
  // admits 0x3FFF.
  if (image.LoadEnd < chip.AppSizeLimit) {
    range.DataSize = static_cast<std::uint16_t>(image.LoadEnd + 1);
    range.EndAddr16 = static_cast<std::uint16_t>(image.LoadEnd | 0xFFF);
    range.RangeEnd = image.LoadEnd | 0xFFF;
  } else {
    reporter.MessageBox(kFileTooLarge);
    reporter.InfoLine(kFileTooLarge);
    image.ImageLoaded = 0;
    // Before any chip selection the limit is 0 and RangeEnd becomes 0xFFFFFFFF; the
    // checksums and the view cut it to the buffer.
    image.LoadEnd = std::uint32_t{chip.AppSizeLimit} - 1;
    range.DataSize = chip.AppSizeLimit;
    range.EndAddr16 = static_cast<std::uint16_t>((chip.AppSizeLimit - 1) | 0xFFF);
    range.RangeEnd = image.LoadEnd | 0xFFF;
    // fill_n checks no bounds, so AppBuffer must reach at least kRefusedClearSize bytes beyond the
    // limit.
    std::fill_n(image.AppBuffer.begin() + chip.AppSizeLimit, kRefusedClearSize, 0x00);
  }
  chip.MemSizeKB = static_cast<std::uint16_t>((std::uint32_t{range.EndAddr16} + 1) / 1024);

  std::uint8_t x = 0;
  // The mask keeps a LoadEnd of 0xFFFFFFFF within the first 64 KB, and the 32-bit index lets the
  // loop end when that last address is 0xFFFF.
  const std::uint32_t end = image.LoadEnd & 0xFFFF;
  for (std::uint32_t i = 0; i <= end; ++i) x ^= image.AppBuffer[i];
  image.MtSum = x;

  Line(reporter, "Loaded Firmware Data Size is %uBytes.", range.DataSize);
  Line(reporter, "Loaded Firmware Data MT Sum is 0x%02X.", image.MtSum);
}

// Trims trailing zeros from RangeEnd down, never below RangeStart, then rounds up to a 4 KB
// boundary. An end at 0x12345 becomes 0x12FFF, which gives 76 KB counted from address 0. An
// all-zero range keeps the block that holds RangeStart.
void FindImageRange(const AppImage& image, TChipParams& chip, RangeFields& range,
                    Reporter& reporter) {
  // RangeEnd can lie past the buffer after a refused load before any chip selection.
  std::uint32_t end = std::min<std::uint32_t>(range.RangeEnd, kAppBufferSize - 1);
  while (end > range.RangeStart && image.AppBuffer[end] == 0x00) --end;
  range.RangeEnd = end | 0xFFF;
  chip.MemSizeKB = static_cast<std::uint16_t>((range.RangeEnd + 1) / 1024);

  reporter.EmptyLine();
  Line(reporter, "Actual Data Start Address = 0x%06X.", range.RangeStart);
  Line(reporter, "Actual Data End Address   = 0x%06X.", range.RangeEnd);
  Line(reporter, "Actual Data Size (In KB)  = %u KB.", chip.MemSizeKB);
  reporter.EmptyLine();
}

void ComputeImageChecksums(AppImage& image, const RangeFields& range, Reporter& reporter) {
  image.ImageCrc = static_cast<std::uint16_t>(
      image::GetTarnexCheckSum(image.AppBuffer, range.RangeStart, range.RangeEnd));
  const auto sum = static_cast<std::uint16_t>(
      image::GetBinaryCheckSum(image.AppBuffer, range.RangeStart, range.RangeEnd));
  // Two's complement of the sum, so that adding both gives 0 in 16 bits: 0x1234 yields 0xEDCC, and
  // 0 yields 0.
  image.ImageSum = static_cast<std::uint16_t>((sum ^ 0xFFFF) + 1);
  Line(reporter, "Buffer Data ACC Check Sum = 0x%04X", image.ImageSum);
  Line(reporter, "Buffer Data CRC Check Sum = 0x%04X", image.ImageCrc);
}

// The file name is asked for only when an image is loaded, and a declined name ends with the same
// message as having no image. The saved range includes the padding up to the 4 KB boundary.
void SaveAppImage(const AppImage& image, const RangeFields& range, Reporter& reporter,
                  const std::function<std::optional<std::filesystem::path>()>& askFileName) {
  if (image.ImageLoaded == 0) {
    reporter.MessageBox(kNothingToSave);
    return;
  }
  const std::optional<std::filesystem::path> file = askFileName();
  if (!file) {
    reporter.MessageBox(kNothingToSave);
    return;
  }
  const image::Result result =
      image::DoSaveToBinaryFile(*file, image.AppBuffer, range.RangeStart, range.RangeEnd);
  if (!result.ok) {
    reporter.MessageBox(result.error);
    return;
  }
  reporter.MessageBox("File \"" + file->string() + "\" has been saved!");
}

}  // namespace velmir::gang
