// Feeds arbitrary text to the Intel HEX and the S-record reader.
//
// Input layout: byte 0 picks the buffer size (a small buffer makes the "beyond the buffer"
// paths easy to reach), the rest is the file text, given to both readers. Checked: no
// memory fault, a refused file names the file and a line, a good file wrote nothing
// outside the data range it reports, a record that differs from an earlier one names an
// earlier line, and text that RecordFormatOf takes for a format loads with that format's
// reader but for the faults only loading can find (past the buffer, differing overlap).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "image/file_format.h"
#include "image/intel_hex.h"
#include "image/reader.h"
#include "image/srecord.h"

namespace {

using namespace velmir::image;

#define FUZZ_CHECK(cond)                                                             \
  do {                                                                               \
    if (!(cond)) {                                                                   \
      std::fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                  \
    }                                                                                \
  } while (0)

constexpr std::uint8_t kUntouched = 0xA5;
constexpr std::array<std::size_t, 4> kSizes = {16, 256, 4096, 65536};

std::array<std::uint8_t, 65536> g_buffer;

bool Contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// Returns whether the file loaded, or failed only for what a checking reader cannot see.
bool Check(Reader& reader, std::string_view text, std::span<std::uint8_t> buffer) {
  const Result r = ReadLines(text, "fuzz", reader);
  if (!r.ok) {
    FUZZ_CHECK(r.error.rfind("fuzz:", 0) == 0);
    FUZZ_CHECK(r.error.size() > 6 && r.error[5] >= '0' && r.error[5] <= '9');
    const unsigned long failedLine = std::strtoul(r.error.c_str() + 5, nullptr, 10);
    if (reader.Conflict()) {
      const std::size_t from = r.error.rfind(" from line ");
      FUZZ_CHECK(from != std::string::npos);
      const unsigned long earlier = std::strtoul(r.error.c_str() + from + 11, nullptr, 10);
      FUZZ_CHECK(earlier >= 1 && earlier < failedLine);
    }
    return Contains(r.error, "beyond the") || Contains(r.error, "already holds different data");
  }
  const DataRange& range = reader.Range();
  if (range.any) {
    FUZZ_CHECK(range.first <= range.last);
    FUZZ_CHECK(range.last < buffer.size());
  }
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    if (!range.any || i < range.first || i > range.last) FUZZ_CHECK(buffer[i] == kUntouched);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::span<std::uint8_t> buffer(g_buffer.data(), kSizes[data[0] % kSizes.size()]);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  const FileFormat format = RecordFormatOf(std::span(data + 1, size - 1));

  std::fill(buffer.begin(), buffer.end(), kUntouched);
  IntelHexReader hex(buffer);
  const bool hexLoads = Check(hex, text, buffer);
  if (format == FileFormat::kIntelHex) FUZZ_CHECK(hexLoads);

  std::fill(buffer.begin(), buffer.end(), kUntouched);
  SRecordReader srec(buffer);
  const bool srecLoads = Check(srec, text, buffer);
  if (format == FileFormat::kSRecord) FUZZ_CHECK(srecLoads);
  return 0;
}
