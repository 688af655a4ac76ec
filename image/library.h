// The image library: filling buffers, reading image files into them, writing a range back
// out, and the two check values. A buffer is indexed by chip address.
//
// The readers place each byte at the buffer index equal to its address and leave every
// other byte as it was. On a fault they return it in Result.error (naming the file and,
// for record files, the line) and the buffer may hold part of the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "image/checksum.h"
#include "image/error.h"

namespace velmir::image {

inline constexpr std::size_t kRowSize = 16;

// Sets every byte of 16-byte rows 0..lastRow to fill (as far as the buffer reaches).
void InitialDataBuffer(std::span<std::uint8_t> buffer, std::uint32_t lastRow, std::uint8_t fill);

// A plain binary file from index 0 on. loadEnd := the last index loaded (0 for an empty
// file). A file larger than the buffer is refused.
Result DoOpenFile_BIN_Routine(const std::filesystem::path& file, std::span<std::uint8_t> buffer,
                              std::uint32_t& loadEnd);

// The same, telling how many bytes the file held (0 for an empty file, a pipe that sent
// nothing or /dev/null alike).
Result LoadBinaryFile(const std::filesystem::path& file, std::span<std::uint8_t> buffer,
                      std::size_t& count);

// Intel HEX (see intel_hex.h). loadStart and loadEnd := the lowest and highest address
// loaded (both 0 when the file holds no data); unchanged on a fault.
Result DoOpenFile_HEX_Routine(const std::filesystem::path& file, std::span<std::uint8_t> buffer,
                              std::uint32_t& loadStart, std::uint32_t& loadEnd);

// Motorola S-records (see srecord.h), S1/S2/S3 alike; loadStart and loadEnd as above.
Result DoOpenFile_S19_Routine(const std::filesystem::path& file, std::span<std::uint8_t> buffer,
                              std::uint32_t& loadStart, std::uint32_t& loadEnd);

// At most lastIndex + 1 bytes of a binary file from index 0 on (a longer file is cut without
// complaint). lastIndex: in, the largest last index to load; out, the last index loaded
// (0xFFFFFFFF for an empty file).
Result DoOpenBinFileMaxLenRT(const std::filesystem::path& file, std::span<std::uint8_t> buffer,
                             std::uint32_t& lastIndex);

// Writes the bytes of [first, last] (cut to the buffer, see checksum.h) as a plain binary
// file; an empty range writes an empty file.
Result DoSaveToBinaryFile(const std::filesystem::path& file, std::span<const std::uint8_t> buffer,
                          std::uint32_t first, std::uint32_t last);

// GetBinaryCheckSum and GetTarnexCheckSum: see checksum.h.

}  // namespace velmir::image
