#include "gang/chips/app_image.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>

#include "image/file_format.h"
#include "image/library.h"

namespace velmir::gang {

namespace {

constexpr std::string_view kDataTooLarge = "Data size is out of Chip, Please Check......!";
constexpr std::string_view kFileTooLarge = "File size is out of Chip, Please Check......!";
constexpr std::string_view kNothingToSave = "No Data need to be Saved!";
constexpr std::string_view kSelectChip = "Please Select Chip Type!";

// Bytes cleared above the size limit of a refused image.
constexpr std::size_t kRefusedClearSize = 8192;

void Line(Reporter& reporter, const char* format, unsigned value) {
  char text[96];
  std::snprintf(text, sizeof text, format, value);
  reporter.InfoLine(text);
}

// The index of the last byte in [0, last] that is not 0x00.
std::optional<std::uint32_t> LastNonZero(const AppImage& image, std::uint32_t last) {
  for (std::uint32_t i = std::min<std::uint32_t>(last, kAppBufferSize - 1) + 1; i-- > 0;) {
    if (image.AppBuffer[i] != 0x00) return i;
  }
  return std::nullopt;
}

// "File size is out of Chip" as box and line, with how far the data reaches: the refusal
// must say what is wrong with the file, and data is never cut off unannounced.
void RefuseTooLarge(AppImage& image, Reporter& reporter, std::uint32_t dataEnd,
                    std::uint32_t chipTakes) {
  char reach[96];
  std::snprintf(reach, sizeof reach, "Data reaches address 0x%06X; the chip takes %u bytes.",
                static_cast<unsigned>(dataEnd), static_cast<unsigned>(chipTakes));
  reporter.MessageBox(std::string(kFileTooLarge) + "\n" + reach);
  reporter.InfoLine(kFileTooLarge);
  reporter.InfoLine(reach);
  image.ImageLoaded = 0;
}

void RefuseLoad(AppImage& image, Reporter& reporter, const std::string& error) {
  // A damaged or empty file must never pass for an image: it would be programmed into
  // every chip.
  image.ImageLoaded = 0;
  reporter.InfoLine("Load Firmware file failed: " + error);
  reporter.MessageBox(error);
}

// After a reader filled the buffer up to LoadEnd: refuses an image without data, then the
// size checks of the chip's series and the checksums.
ImageLoad MeasureLoadedImage(AppImage& image, TChipParams& chip, RangeFields& range,
                             Reporter& reporter, const std::string& name, bool binary) {
  const std::optional<std::uint32_t> lastNonZero = LastNonZero(image, image.LoadEnd);
  if (!lastNonZero) {
    RefuseLoad(image, reporter, name + ": holds no data (no byte other than 0x00)");
    return {ImageLoad::kNotLoaded, {}};
  }
  // A record file names its addresses, so data it puts past the chip counts even where it is
  // 0x00; a binary's trailing zeros are padding.
  const std::uint32_t dataEnd = binary ? *lastNonZero : image.LoadEnd;

  if (chip.ChipSeries == kSeriesMT57) {
    CheckImageSize(image, chip, range, reporter, dataEnd);
  } else if (chip.ChipSeries == kSeriesMT58) {
    FindImageRange(image, chip, range, reporter, dataEnd);
  }
  ComputeImageChecksums(image, range, reporter);
  return {ImageLoad::kLoaded, {}};
}

// What every load does first, from a file or from a job's bytes: refused without a chip;
// otherwise an empty buffer measured against the chip itself, never against the end that the
// last load left (a larger image after a smaller one would be cut without a word).
bool BeginLoad(AppImage& image, TChipParams& chip, RangeFields& range, Reporter& reporter,
               std::string_view name) {
  if (chip.ChipSelected == 0) {
    image.ImageLoaded = 0;
    reporter.MessageBox(kSelectChip);
    return false;
  }
  chip.MemSizeKB = chip.ChipSizeKB;
  ApplyChipRange(chip, range);
  image.LoadStart = 0;
  image.LoadEnd = 0;
  image::InitialDataBuffer(image.AppBuffer, kAppBufferLastRow, 0x00);
  image.ImageLoaded = 1;
  reporter.EmptyLine();
  reporter.InfoLine("Load Firmware file of \"" + std::string(name) + "\"!");
  return true;
}

}  // namespace

ImageLoad LoadAppImage(AppImage& image, TChipParams& chip, RangeFields& range, Reporter& reporter,
                       const std::filesystem::path& file, const RecordTextRule& rule) {
  if (!BeginLoad(image, chip, range, reporter, file.string())) {
    return {ImageLoad::kNotLoaded, {}};
  }

  const image::FileFormat format = image::FormatOfName(file);
  image::Result result;
  switch (format) {
    case image::FileFormat::kIntelHex:
      result = image::DoOpenFile_HEX_Routine(file, image.AppBuffer, image.LoadStart, image.LoadEnd);
      break;
    case image::FileFormat::kSRecord:
      result = image::DoOpenFile_S19_Routine(file, image.AppBuffer, image.LoadStart, image.LoadEnd);
      break;
    case image::FileFormat::kBinary:
      result = image::DoOpenFile_BIN_Routine(file, image.AppBuffer, image.LoadEnd);
      break;
  }
  if (!result.ok) {
    RefuseLoad(image, reporter, result.error);
    return {ImageLoad::kNotLoaded, {}};
  }
  if (format == image::FileFormat::kBinary) {
    // The whole file decides, not its first byte: a real binary may well start with ':'.
    const auto bytes = std::span<const std::uint8_t>(image.AppBuffer).first(image.LoadEnd + 1);
    const image::RecordText content = image::RecordTextOf(bytes, file.filename().string());
    if (content.format != image::FileFormat::kBinary) {
      switch (rule.take) {
        case RecordTextTake::kAsk:
          image.ImageLoaded = 0;
          return {ImageLoad::kRecordText, image::MisnamedRecordsText(file, content)};
        case RecordTextTake::kRefuse: {
          std::string why = image::MisnamedRecordsText(file, content);
          if (!rule.anyway.empty()) why += " " + rule.anyway;
          RefuseLoad(image, reporter, why);
          return {ImageLoad::kNotLoaded, {}};
        }
        case RecordTextTake::kAsBytes:
          reporter.InfoLine(image::MisnamedRecordsWarning(file, content.format));
          break;
      }
    }
  }

  return MeasureLoadedImage(image, chip, range, reporter, file.string(),
                            format == image::FileFormat::kBinary);
}

ImageLoad LoadAppImageBytes(AppImage& image, TChipParams& chip, RangeFields& range,
                            Reporter& reporter, std::string_view name,
                            std::span<const std::uint8_t> bytes) {
  if (!BeginLoad(image, chip, range, reporter, name)) return {ImageLoad::kNotLoaded, {}};
  if (bytes.size() > image.AppBuffer.size()) {
    RefuseLoad(image, reporter, std::string(name) + ": larger than the image buffer");
    return {ImageLoad::kNotLoaded, {}};
  }
  std::copy(bytes.begin(), bytes.end(), image.AppBuffer.begin());
  image.LoadEnd = bytes.empty() ? 0 : static_cast<std::uint32_t>(bytes.size() - 1);
  // The bytes are the buffer as an earlier load left it, so they are measured as a binary.
  return MeasureLoadedImage(image, chip, range, reporter, std::string(name), true);
}

void CheckImageSize(AppImage& image, TChipParams& chip, RangeFields& range, Reporter& reporter,
                    std::uint32_t dataEnd) {
  // 16-bit arithmetic: a 64 KB chip scans from 0xFFFF, and "none" is 0xFFFF.
  const std::uint16_t top = static_cast<std::uint16_t>(chip.MemSizeKB * 1024 - 1);
  std::uint16_t last = 0xFFFF;
  for (std::uint32_t i = top + 1; i-- > 0;) {
    if (image.AppBuffer[i] != 0x00) {
      last = static_cast<std::uint16_t>(i);
      break;
    }
  }
  image.LoadEnd = std::uint32_t{last} | 3;  // end of the 4-byte word
  const bool pastChip = dataEnd > top;

  if (image.LoadEnd > chip.AppSizeLimit || pastChip) reporter.MessageBox(kDataTooLarge);
  if (image.LoadEnd < chip.AppSizeLimit && !pastChip) {
    range.DataSize = static_cast<std::uint16_t>(image.LoadEnd + 1);
    range.EndAddr16 = static_cast<std::uint16_t>(image.LoadEnd | 0xFFF);
    range.RangeEnd = image.LoadEnd | 0xFFF;
  } else {
    const std::uint32_t chipTakes = std::min<std::uint32_t>(chip.AppSizeLimit, top + 1);
    RefuseTooLarge(image, reporter, dataEnd, chipTakes);
    // With a limit of 0 (a first chip outside the table keeps it) RangeEnd becomes
    // 0xFFFFFFFF; the checksums and the view cut it to the buffer.
    image.LoadEnd = std::uint32_t{chip.AppSizeLimit} - 1;
    range.DataSize = chip.AppSizeLimit;
    range.EndAddr16 = static_cast<std::uint16_t>((chip.AppSizeLimit - 1) | 0xFFF);
    range.RangeEnd = image.LoadEnd | 0xFFF;
    std::fill_n(image.AppBuffer.begin() + chip.AppSizeLimit, kRefusedClearSize, 0x00);
  }
  chip.MemSizeKB = static_cast<std::uint16_t>((std::uint32_t{range.EndAddr16} + 1) / 1024);

  std::uint8_t x = 0;
  const std::uint32_t end = image.LoadEnd & 0xFFFF;
  for (std::uint32_t i = 0; i <= end; ++i) x ^= image.AppBuffer[i];
  image.MtSum = x;

  Line(reporter, "Loaded Firmware Data Size is %uBytes.", range.DataSize);
  Line(reporter, "Loaded Firmware Data MT Sum is 0x%02X.", image.MtSum);
}

void FindImageRange(AppImage& image, TChipParams& chip, RangeFields& range, Reporter& reporter,
                    std::uint32_t dataEnd) {
  const std::uint32_t chipEnd = std::uint32_t{chip.MemSizeKB} * 1024 - 1;
  if (dataEnd > chipEnd) {
    RefuseTooLarge(image, reporter, dataEnd, chipEnd + 1);
    return;
  }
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
  image.ImageSum = static_cast<std::uint16_t>((sum ^ 0xFFFF) + 1);
  Line(reporter, "Buffer Data ACC Check Sum = 0x%04X", image.ImageSum);
  Line(reporter, "Buffer Data CRC Check Sum = 0x%04X", image.ImageCrc);
}

bool SaveAppImage(const AppImage& image, const RangeFields& range, Reporter& reporter,
                  const std::function<std::optional<std::filesystem::path>()>& askFileName) {
  if (image.ImageLoaded == 0) {
    reporter.MessageBox(kNothingToSave);
    return true;
  }
  const std::optional<std::filesystem::path> file = askFileName();
  if (!file) {
    reporter.MessageBox(kNothingToSave);
    return true;
  }
  const image::Result result =
      image::DoSaveToBinaryFile(*file, image.AppBuffer, range.RangeStart, range.RangeEnd);
  if (!result.ok) {
    reporter.MessageBox(result.error);
    return false;
  }
  reporter.MessageBox("File \"" + file->string() + "\" has been saved!");
  return true;
}

}  // namespace velmir::gang
