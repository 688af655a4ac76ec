/*
 * Moves chip images between files and a caller's buffer. Binary loads go through ReadBinary, which
 * reports an overlong file by a flag rather than an error, so its callers decide whether that is a
 * fault or just a cut. Record files go through ReadRecords, which runs a format's reader over the
 * lines and copies out the address range only on success. The loaders do not clear the buffer
 * first, so a caller who wants known bytes in the gaps runs InitialDataBuffer before loading.
 */
#include "image/library.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "files/input_file.h"
#include "files/safe_file.h"
#include "image/intel_hex.h"
#include "image/reader.h"
#include "image/srecord.h"

namespace velmir::image {

namespace {

// Reads up to limit bytes of file into buffer; count := bytes read. tooLong := the file has
// more than limit bytes. refuseLonger: a regular file's size is checked before reading, and
// a longer one is not read at all.
Result ReadBinary(const std::filesystem::path& file, std::span<std::uint8_t> buffer,
                  std::size_t limit, std::size_t& count, bool& tooLong, bool refuseLonger) {
  // Capping at the buffer's size keeps the read loop inside it even when the caller asks for more.
  limit = std::min(limit, buffer.size());
  count = 0;
  tooLong = false;
  files::InputFile in;
  if (!in.Open(file, refuseLonger ? limit : UINT64_MAX)) {
    // Too large is no read failure here: the result is Ok with the flag set and count still 0, and
    // the caller words the fault.
    tooLong = in.TooLarge();
    return tooLong ? Result::Ok() : Result::Fail(Error::kCannotRead, file.string(), in.Error());
  }
  while (count < limit) {
    const long long n = in.Read(buffer.data() + count, limit - count);
    if (n < 0) return Result::Fail(Error::kCannotRead, file.string(), in.Error());
    if (n == 0) return Result::Ok();
    count += static_cast<std::size_t>(n);
  }
  // The limit is reached, and only one more read tells an exact fit from a longer file: with limit
  // 256, a 256-byte file gives n = 0 and a 257-byte one n = 1.
  std::uint8_t more = 0;
  const long long n = in.Read(&more, 1);
  tooLong = n > 0 || in.TooLarge();
  if (n < 0 && !tooLong) return Result::Fail(Error::kCannotRead, file.string(), in.Error());
  return Result::Ok();
}

Result ReadRecords(const std::filesystem::path& file, Reader& reader, std::uint32_t& loadStart,
                   std::uint32_t& loadEnd) {
  Result result = ReadFileLines(file, reader);
  if (result.ok) {
    loadStart = reader.Range().first;
    loadEnd = reader.Range().last;
  }
  return result;
}

}  // namespace

void InitialDataBuffer(std::span<std::uint8_t> buffer, std::uint32_t lastRow, std::uint8_t fill) {
  // The sum is 64-bit, so lastRow 0xFFFFFFFF cannot wrap to zero rows. A lastRow of 1 gives (1 +
  // 1) * 16 = 32 bytes.
  const std::size_t bytes =
      std::min<std::uint64_t>((std::uint64_t{lastRow} + 1) * kRowSize, buffer.size());
  std::fill_n(buffer.begin(), bytes, fill);
}

Result LoadBinaryFile(const std::filesystem::path& file, std::span<std::uint8_t> buffer,
                      std::size_t& count) {
  bool tooLong = false;
  count = 0;
  Result result = ReadBinary(file, buffer, buffer.size(), count, tooLong, true);
  if (!result.ok) return result;
  if (tooLong) {
    return Result::Fail(Error::kTooLarge, file.string(), BufferSizeText(buffer.size()));
  }
  return result;
}

Result DoOpenFile_BIN_Routine(const std::filesystem::path& file, std::span<std::uint8_t> buffer,
                              std::uint32_t& loadEnd) {
  std::size_t count = 0;
  Result result = LoadBinaryFile(file, buffer, count);
  // An empty file and a one-byte file both give 0; only LoadBinaryFile's count tells them apart.
  if (result.ok) loadEnd = count == 0 ? 0 : static_cast<std::uint32_t>(count - 1);
  return result;
}

Result DoOpenFile_HEX_Routine(const std::filesystem::path& file, std::span<std::uint8_t> buffer,
                              std::uint32_t& loadStart, std::uint32_t& loadEnd) {
  IntelHexReader reader(buffer);
  return ReadRecords(file, reader, loadStart, loadEnd);
}

Result DoOpenFile_S19_Routine(const std::filesystem::path& file, std::span<std::uint8_t> buffer,
                              std::uint32_t& loadStart, std::uint32_t& loadEnd) {
  SRecordReader reader(buffer);
  return ReadRecords(file, reader, loadStart, loadEnd);
}

Result DoOpenBinFileMaxLenRT(const std::filesystem::path& file, std::span<std::uint8_t> buffer,
                             std::uint32_t& lastIndex) {
  std::size_t count = 0;
  bool tooLong = false;
  Result result =
      ReadBinary(file, buffer, static_cast<std::size_t>(lastIndex) + 1, count, tooLong, false);
  // With lastIndex 0xFF on entry, a 100-byte file gives 99 and a 300-byte one gives 255, tooLong
  // being ignored.
  if (result.ok) lastIndex = static_cast<std::uint32_t>(count - 1);
  return result;
}

Result DoSaveToBinaryFile(const std::filesystem::path& file, std::span<const std::uint8_t> buffer,
                          std::uint32_t first, std::uint32_t last) {
  // The clamp must come first, because subspan requires a range that lies within the buffer.
  const ClampedRange range = ClampRange(buffer.size(), first, last);
  std::string error = files::WriteWholeFile(file, buffer.subspan(range.begin, range.size()));
  if (!error.empty()) return Result::Fail(Error::kCannotWrite, file.string(), std::move(error));
  return Result::Ok();
}

}  // namespace velmir::image
