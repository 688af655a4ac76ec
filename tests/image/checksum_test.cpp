/*
 * Pins a plain sum and a CRC-16/CCITT-FALSE over a byte buffer, and the clamping of a requested
 * address range to that buffer. Ranges come in with an inclusive last address; ClampRange gives
 * back a half-open pair, and a range with nothing in the buffer becomes 0, 0. Both checksums are
 * then run over such ranges, where an empty one must give the start value: 0 for the sum, 0xFFFF
 * for the CRC.
 */
#include "image/checksum.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace velmir::image {
namespace {

TEST(Checksum, CrcIsCcittFalse) {
  const char* digits = "123456789";
  std::vector<std::uint8_t> bytes(digits, digits + std::strlen(digits));
  EXPECT_EQ(Crc16CcittFalse(bytes), 0x29B1);
  // Indices 0 to 8 are the nine digits, so the ranged call must equal the CRC of the whole vector.
  EXPECT_EQ(GetTarnexCheckSum(bytes, 0, 8), 0x29B1u);
  EXPECT_EQ(Crc16CcittFalse({}), 0xFFFF);
}

TEST(Checksum, SumIsAdditiveOverTheInclusiveRange) {
  std::vector<std::uint8_t> bytes(0x20000, 0xFF);
  // 0x20000 bytes of 0xFF overflow 16 bits: the full 32-bit sum comes back.
  EXPECT_EQ(GetBinaryCheckSum(bytes, 0, 0x1FFFF), 0x20000u * 0xFF);
  bytes[5] = 1;
  bytes[6] = 2;
  EXPECT_EQ(GetBinaryCheckSum(bytes, 5, 6), 3u);
  EXPECT_EQ(GetBinaryCheckSum(bytes, 5, 5), 1u);
}

struct RangeCase {
  const char* name;
  std::size_t size;
  std::uint32_t first;
  std::uint32_t last;
  std::size_t begin;
  std::size_t end;
};

class ClampRangeTest : public testing::TestWithParam<RangeCase> {};

TEST_P(ClampRangeTest, StaysInsideTheBuffer) {
  const RangeCase& c = GetParam();
  const ClampedRange r = ClampRange(c.size, c.first, c.last);
  EXPECT_EQ(r.begin, c.begin);
  EXPECT_EQ(r.end, c.end);
}

// In "reversed", last + 1 equals first, yet 0, 0 is expected and not 0x10, 0x10. In "endBeyond",
// last + 1 taken in 32 bits would wrap to 0 and lose the whole buffer.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClampRangeTest,
    testing::Values(RangeCase{"inside", 0x100000, 0, 0xFFF, 0, 0x1000},
                    RangeCase{"whole", 0x100000, 0, 0xFFFFF, 0, 0x100000},
                    // A refused load before any chip selection leaves RangeEnd 0xFFFFFFFF.
                    RangeCase{"endBeyond", 0x100000, 0, 0xFFFFFFFF, 0, 0x100000},
                    RangeCase{"firstBeyond", 0x100000, 0x100000, 0x100010, 0, 0},
                    // A bootloader of size 0 asks for [0, 0xFFFFFFFF] of an empty span.
                    RangeCase{"emptySpan", 0, 0, 0xFFFFFFFF, 0, 0},
                    RangeCase{"reversed", 0x100, 0x10, 0x0F, 0, 0},
                    RangeCase{"single", 0x100, 0xFF, 0xFF, 0xFF, 0x100}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Checksum, EmptyAndClampedRangesNeverReadOutside) {
  // ASan catches a read past these exact-size buffers.
  std::vector<std::uint8_t> bytes(16, 0x01);
  EXPECT_EQ(GetBinaryCheckSum(bytes, 0, 0xFFFFFFFF), 16u);
  EXPECT_EQ(GetTarnexCheckSum(bytes, 0, 0xFFFFFFFF), GetTarnexCheckSum(bytes, 0, 15));
  EXPECT_EQ(GetBinaryCheckSum(std::span<const std::uint8_t>(bytes).first(0), 0, 0xFFFFFFFF), 0u);
  EXPECT_EQ(GetTarnexCheckSum(std::span<const std::uint8_t>(bytes).first(0), 0, 0xFFFFFFFF),
            0xFFFFu);
  EXPECT_EQ(GetBinaryCheckSum(bytes, 3, 2), 0u);
  EXPECT_EQ(GetTarnexCheckSum(bytes, 3, 2), 0xFFFFu);
}

}  // namespace
}  // namespace velmir::image
