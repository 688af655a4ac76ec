// Feeds arbitrary text to the Intel HEX and the S-record reader.
//
// Input layout: byte 0 picks the buffer size (a small buffer makes the "beyond the buffer"
// paths easy to reach), the rest is the file text, given to both readers. Checked: no
// memory fault, a refused file names the file and a line, and a good file wrote nothing
// outside the data range it reports.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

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

void Check(Reader& reader, std::string_view text, std::span<std::uint8_t> buffer) {
  const Result r = ReadLines(text, "fuzz", reader);
  if (!r.ok) {
    FUZZ_CHECK(r.error.rfind("fuzz:", 0) == 0);
    FUZZ_CHECK(r.error.size() > 6 && r.error[5] >= '0' && r.error[5] <= '9');
    return;
  }
  const DataRange& range = reader.Range();
  if (range.any) {
    FUZZ_CHECK(range.first <= range.last);
    FUZZ_CHECK(range.last < buffer.size());
  }
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    if (!range.any || i < range.first || i > range.last) FUZZ_CHECK(buffer[i] == kUntouched);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::span<std::uint8_t> buffer(g_buffer.data(), kSizes[data[0] % kSizes.size()]);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  std::fill(buffer.begin(), buffer.end(), kUntouched);
  IntelHexReader hex(buffer);
  Check(hex, text, buffer);

  std::fill(buffer.begin(), buffer.end(), kUntouched);
  SRecordReader srec(buffer);
  Check(srec, text, buffer);
  return 0;
}
