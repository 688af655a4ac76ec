// The bootloader of the chosen chip: read from a fixed file in the start folder into the
// 8 KiB BootBuffer (only its first 4096 bytes are used), measured, checksummed and saved.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gang/chips/chip_catalogue.h"
#include "gang/shell/reporter.h"

namespace velmir::gang {

inline constexpr std::size_t kBootBufferSize = 0x2000;
inline constexpr std::uint32_t kBootBufferLastRow = 0x1FF;
inline constexpr std::uint32_t kBootLastIndex = 0xFFF;  // 4096 bytes are loaded and used
inline constexpr std::size_t kBootUsedSize = kBootLastIndex + 1;

// One for the whole run, made once by the owner, in its start-up state.
struct Bootloader {
  std::array<std::uint8_t, kBootBufferSize> BootBuffer{};
  std::uint8_t BootLoaded = 0;
  std::uint16_t BootSize = 0x1000;  // bytes up to the end of the last non-zero 4-byte word
  std::uint16_t BootSum = 0;        // additive sum as returned (not negated)
  std::uint16_t BootCrc = 0;
  std::array<std::uint8_t, kBootUsedSize> Work{};  // the reversed loader's work area
};

struct BootloaderFile {
  BootloaderRow row;
  std::string_view fileName;        // looked for in the start folder
  std::string_view missingMessage;  // message box when it is not there
  bool reversed;                    // the file holds its bytes in reverse order
};

const BootloaderFile& BootloaderFileFor(BootloaderRow row);

// One of the six loaders: checks the file exists (else its message box, BootLoaded stays 0
// and nothing else changes), sets BootLoaded and loads it. True when loaded.
bool LoadBootloader(Bootloader& boot, BootloaderRow row, const std::filesystem::path& startDir,
                    Reporter& reporter);

// Loads fullName the plain way: at most 4096 bytes, BootSize, its line, ShowBootloaderData.
// A file that exists but cannot be read, or holds no byte other than 0x00, is not taken as
// good: message box naming the file and the fault, BootLoaded 0, false.
bool LoadBootloaderFile(Bootloader& boot, const std::filesystem::path& fullName,
                        Reporter& reporter);

// Loads the MT5715 file, whose bytes up to its last non-zero byte are stored reversed; refused
// like LoadBootloaderFile.
bool LoadReversedBootloader(Bootloader& boot, const std::filesystem::path& startDir,
                            Reporter& reporter);

// A job's copy of the chip's bootloader file in place of the start folder's: fileBytes as the
// file holds them (reversed for the MT5715 loader), read, reordered and measured as the file
// would be; `name` stands for the file in the lines and boxes.
bool LoadBootloaderBytes(Bootloader& boot, BootloaderRow row, std::string_view name,
                         std::span<const std::uint8_t> fileBytes, Reporter& reporter);

// A bootloader file's name and bytes as a job carries them.
struct BootloaderBytes {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// BootSum and BootCrc of bytes 0 to BootSize - 1 (an empty range for BootSize 0) and their
// lines. The window then refills BootView with BootViewRows(BootSize) rows (hex_rows.h).
void ShowBootloaderData(Bootloader& boot, Reporter& reporter);

// SaveBootloadFile1Click after the save dialog: nothing on cancel; always 4096 bytes. False
// when the chosen file could not be written.
bool SaveBootloadFile(const Bootloader& boot, Reporter& reporter,
                      const std::optional<std::filesystem::path>& chosen);

}  // namespace velmir::gang
