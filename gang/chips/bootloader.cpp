#include "gang/chips/bootloader.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <system_error>

#include "image/library.h"

namespace velmir::gang {

namespace {

// The names begin with a path separator in the chip table; here they are plain file names
// joined to the start folder.
constexpr std::array<BootloaderFile, 6> kBootloaderFiles = {{
    {BootloaderRow::kMT5715, "MT5715_BootloaderV3.bin",
     "Error: File \"MT5715_BootloaderV3.bin\" not found!", true},
    {BootloaderRow::kMT5725, "MT5725_BootloaderV4.bin",
     "Error: File \"MT5725_BootloaderV4.bin\" not found!", false},
    {BootloaderRow::kMT5705, "MT5705_BootLoaderV1.bin",
     "Error: File \"MT5705_BootLoaderV1.bin\" not found!", false},
    {BootloaderRow::kMT5727, "MT5728_BootLoaderV0.bin",
     "Error: File \"MT5728_BootLoaderV0.bin\" not found!", false},
    // Same file as the row above; its message has always spelt the name this way.
    {BootloaderRow::kMT5728, "MT5728_BootLoaderV0.bin",
     "Error: File \"MT5728_BootloaderV0.bin\" not found!", false},
    {BootloaderRow::kMT581x, "MT581x_BootloaderV1.bin",
     "Error: File \"MT581x_BootloaderV1.bin\" not found!", false},
}};

std::span<std::uint8_t> UsedBytes(Bootloader& boot) {
  return std::span<std::uint8_t>(boot.BootBuffer).first(kBootUsedSize);
}

// Clears the buffer, announces the file and reads at most 4096 bytes of it.
bool ReadBootFile(Bootloader& boot, const std::filesystem::path& fullName, Reporter& reporter) {
  image::InitialDataBuffer(boot.BootBuffer, kBootBufferLastRow, 0x00);
  reporter.EmptyLine();
  reporter.InfoLine("Load Bootloader file of \"" + fullName.string() + "\"!");
  std::uint32_t last = kBootLastIndex;
  const image::Result result = image::DoOpenBinFileMaxLenRT(fullName, UsedBytes(boot), last);
  if (!result.ok) {
    boot.BootLoaded = 0;
    reporter.InfoLine("Load Bootloader file failed: " + result.error);
    reporter.MessageBox(result.error);
    return false;
  }
  return true;
}

// The same over a file's bytes that a job holds.
void ReadBootBytes(Bootloader& boot, std::string_view name, std::span<const std::uint8_t> bytes,
                   Reporter& reporter) {
  image::InitialDataBuffer(boot.BootBuffer, kBootBufferLastRow, 0x00);
  reporter.EmptyLine();
  reporter.InfoLine("Load Bootloader file of \"" + std::string(name) + "\"!");
  // At most 4096 bytes, as the file's reading takes them.
  const auto used = bytes.first(std::min(bytes.size(), kBootUsedSize));
  std::copy(used.begin(), used.end(), boot.BootBuffer.begin());
}

// The reversed loader's bytes up to its last non-zero byte come back in order.
void Unreverse(Bootloader& boot) {
  const auto used = UsedBytes(boot);
  std::reverse_copy(used.begin(), used.end(), boot.Work.begin());
  std::fill(used.begin(), used.end(), 0x00);
  // The zeros that led the reversed file were its trailing padding: drop them.
  const auto first =
      std::find_if(boot.Work.begin(), boot.Work.end(), [](std::uint8_t b) { return b != 0x00; });
  std::copy(first, boot.Work.end(), used.begin());
}

// Measures, reports and checksums what ReadBootFile (and any reordering) left. A file with
// no byte other than 0x00 is refused: a bootloader of size 0 would let Download program
// chips without one.
bool FinishBootLoad(Bootloader& boot, const std::filesystem::path& fullName, Reporter& reporter) {
  int last = -1;
  for (int i = static_cast<int>(kBootLastIndex); i >= 0; --i) {
    if (boot.BootBuffer[i] != 0x00) {
      last = i;
      break;
    }
  }
  if (last < 0) {
    boot.BootLoaded = 0;
    boot.BootSize = 0;
    const std::string error = fullName.string() + ": holds no data (no byte other than 0x00)";
    reporter.InfoLine("Load Bootloader file failed: " + error);
    reporter.MessageBox(error);
    return false;
  }
  boot.BootSize = static_cast<std::uint16_t>((last | 3) + 1);
  char text[64];
  std::snprintf(text, sizeof text, "Loaded Bootload Data size is %u Bytes.",
                static_cast<unsigned>(boot.BootSize));
  reporter.InfoLine(text);
  ShowBootloaderData(boot, reporter);
  return true;
}

}  // namespace

const BootloaderFile& BootloaderFileFor(BootloaderRow row) {
  return *std::find_if(kBootloaderFiles.begin(), kBootloaderFiles.end(),
                       [row](const BootloaderFile& f) { return f.row == row; });
}

bool LoadBootloader(Bootloader& boot, BootloaderRow row, const std::filesystem::path& startDir,
                    Reporter& reporter) {
  const BootloaderFile& file = BootloaderFileFor(row);
  std::error_code ec;
  if (!std::filesystem::exists(startDir / file.fileName, ec)) {
    reporter.MessageBox(file.missingMessage);
    return false;
  }
  boot.BootLoaded = 1;
  if (file.reversed) return LoadReversedBootloader(boot, startDir, reporter);
  return LoadBootloaderFile(boot, startDir / file.fileName, reporter);
}

bool LoadBootloaderFile(Bootloader& boot, const std::filesystem::path& fullName,
                        Reporter& reporter) {
  if (!ReadBootFile(boot, fullName, reporter)) return false;
  return FinishBootLoad(boot, fullName, reporter);
}

bool LoadReversedBootloader(Bootloader& boot, const std::filesystem::path& startDir,
                            Reporter& reporter) {
  const BootloaderFile& file = BootloaderFileFor(BootloaderRow::kMT5715);
  if (!ReadBootFile(boot, startDir / file.fileName, reporter)) return false;
  Unreverse(boot);
  return FinishBootLoad(boot, startDir / file.fileName, reporter);
}

bool LoadBootloaderBytes(Bootloader& boot, BootloaderRow row, std::string_view name,
                         std::span<const std::uint8_t> fileBytes, Reporter& reporter) {
  boot.BootLoaded = 1;
  ReadBootBytes(boot, name, fileBytes, reporter);
  if (BootloaderFileFor(row).reversed) Unreverse(boot);
  return FinishBootLoad(boot, std::filesystem::path(name), reporter);
}

void ShowBootloaderData(Bootloader& boot, Reporter& reporter) {
  // BootSize 0 would ask for [0, 0xFFFFFFFF]: the span of BootSize bytes keeps it empty.
  const auto bytes = std::span<const std::uint8_t>(boot.BootBuffer).first(boot.BootSize);
  const std::uint32_t last = std::uint32_t{boot.BootSize} - 1;
  boot.BootSum = static_cast<std::uint16_t>(image::GetBinaryCheckSum(bytes, 0, last));
  boot.BootCrc = static_cast<std::uint16_t>(image::GetTarnexCheckSum(bytes, 0, last));
  char text[96];
  std::snprintf(text, sizeof text, "Bootloader Data ACC Check Sum = 0x%04X/0x%04X",
                static_cast<unsigned>(boot.BootSum),
                static_cast<unsigned>(static_cast<std::uint16_t>((boot.BootSum ^ 0xFFFF) + 1)));
  reporter.InfoLine(text);
  std::snprintf(text, sizeof text, "Bootloader Data CRC Check Sum = 0x%04X",
                static_cast<unsigned>(boot.BootCrc));
  reporter.InfoLine(text);
}

bool SaveBootloadFile(const Bootloader& boot, Reporter& reporter,
                      const std::optional<std::filesystem::path>& chosen) {
  if (!chosen) return true;
  const image::Result result =
      image::DoSaveToBinaryFile(*chosen, boot.BootBuffer, 0, kBootLastIndex);
  if (!result.ok) {
    reporter.MessageBox(result.error);
    return false;
  }
  reporter.MessageBox("File \"" + chosen->string() + "\" has been saved!");
  return true;
}

}  // namespace velmir::gang
