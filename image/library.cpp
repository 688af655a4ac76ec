#include "image/library.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "files/safe_file.h"
#include "image/intel_hex.h"
#include "image/reader.h"
#include "image/srecord.h"

namespace velmir::image {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

Result CannotOpen(const std::filesystem::path& file, const char* what) {
  return Result::Fail(file.string() + ": " + what + " (" + std::strerror(errno) + ")");
}

// Reads up to limit bytes of file into buffer; count := bytes read. tooLong := the file has
// more than limit bytes.
Result ReadBinary(const std::filesystem::path& file, std::span<std::uint8_t> buffer,
                  std::size_t limit, std::size_t& count, bool& tooLong) {
  FilePtr f(std::fopen(file.c_str(), "rb"));
  if (!f) return CannotOpen(file, "cannot open file");
  limit = std::min(limit, buffer.size());
  count = std::fread(buffer.data(), 1, limit, f.get());
  if (std::ferror(f.get())) {
    return Result::Fail(file.string() + ": cannot read file (" + std::strerror(errno) + ")");
  }
  tooLong = count == limit && std::fgetc(f.get()) != EOF;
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
  const std::size_t bytes =
      std::min<std::uint64_t>((std::uint64_t{lastRow} + 1) * kRowSize, buffer.size());
  std::fill_n(buffer.begin(), bytes, fill);
}

Result DoOpenFile_BIN_Routine(const std::filesystem::path& file, std::span<std::uint8_t> buffer,
                              std::uint32_t& loadEnd) {
  std::size_t count = 0;
  bool tooLong = false;
  Result result = ReadBinary(file, buffer, buffer.size(), count, tooLong);
  if (!result.ok) return result;
  if (tooLong) {
    return Result::Fail(file.string() + ": file is larger than the " +
                        BufferSizeText(buffer.size()) + " buffer");
  }
  loadEnd = count == 0 ? 0 : static_cast<std::uint32_t>(count - 1);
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
  Result result = ReadBinary(file, buffer, static_cast<std::size_t>(lastIndex) + 1, count, tooLong);
  if (result.ok) lastIndex = static_cast<std::uint32_t>(count - 1);
  return result;
}

Result DoSaveToBinaryFile(const std::filesystem::path& file, std::span<const std::uint8_t> buffer,
                          std::uint32_t first, std::uint32_t last) {
  const ClampedRange range = ClampRange(buffer.size(), first, last);
  std::string error = files::WriteWholeFile(file, buffer.subspan(range.begin, range.size()));
  if (!error.empty()) return Result::Fail(std::move(error));
  return Result::Ok();
}

}  // namespace velmir::image
