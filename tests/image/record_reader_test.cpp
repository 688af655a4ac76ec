/*
 * Checks how Intel HEX and S-record text is parsed into a buffer, and how faults are reported.
 * Text goes through ReadLines, which hands it to a reader for the format and returns a Result with
 * the file name, the line and the fault. The table-driven tests compare the complete message,
 * while the later ones look at the bytes placed, the address range and the conflict kept in the
 * reader. Record lines are mostly built with the helpers from record_text.h, and those with a
 * deliberate defect are often written out by hand.
 */
#include <gtest/gtest.h>

#include <vector>

#include "image/intel_hex.h"
#include "image/reader.h"
#include "image/srecord.h"
#include "record_text.h"

namespace velmir::image {
namespace {

using namespace testing_records;

constexpr std::size_t kMiB = 1024 * 1024;

enum class Format { kIntel, kSRecord };

// The name becomes part of the test's name, so within one instantiation it must be unique and
// consist of letters, digits or underscores.
struct BadFileCase {
  const char* name;
  Format format;
  std::string text;
  std::string error;  // "" when the file must load
};

// A new reader for each text keeps the address base, the record count and the lines that wrote
// each address from carrying over into the next case.
Result Parse(Format format, const std::string& text, std::vector<std::uint8_t>& buffer) {
  if (format == Format::kIntel) {
    IntelHexReader reader(buffer);
    return ReadLines(text, "t.hex", reader);
  }
  SRecordReader reader(buffer);
  return ReadLines(text, "t.s19", reader);
}

class RecordFaultTest : public testing::TestWithParam<BadFileCase> {};

TEST_P(RecordFaultTest, NamesFileLineAndFault) {
  const BadFileCase& c = GetParam();
  std::vector<std::uint8_t> buffer(kMiB, 0);
  const Result r = Parse(c.format, c.text, buffer);
  // Success and an empty expected text must go together, so a case without a fault also proves
  // that its text loads.
  EXPECT_EQ(r.ok, c.error.empty());
  EXPECT_EQ(r.error, c.error);
}

// Gives :03000000010203F7. The bytes add up to 9, and the checksum F7 is the two's complement of
// that.
const std::string kData = IntelRecord(0, 0x0000, {1, 2, 3});
// Puts the same three bytes at the same addresses, as S1060000010203F3. The count 6 covers two
// address bytes, three data bytes and the checksum; the sum is 0x0C, and F3 is its ones'
// complement.
const std::string kS1 = SRecord(1, 0x0000, 2, {1, 2, 3});

INSTANTIATE_TEST_SUITE_P(
    Intel, RecordFaultTest,
    testing::Values(
        BadFileCase{"good", Format::kIntel, kData + "\n" + IntelEof() + "\n", ""},
        BadFileCase{"checksum", Format::kIntel, kData + "\n:0100000001FF\n" + IntelEof(),
                    "t.hex:2: checksum mismatch"},
        BadFileCase{"digit", Format::kIntel, ":01000000G1FE\n" + IntelEof(),
                    "t.hex:1: bad hex digit"},
        BadFileCase{"digitInCount", Format::kIntel, ":0Z000000\n", "t.hex:1: bad hex digit"},
        BadFileCase{"tooLong", Format::kIntel, ":0100000001FE00\n" + IntelEof(),
                    "t.hex:1: record length does not match"},
        BadFileCase{"tooShort", Format::kIntel, kData + "\n:02000000010\n",
                    "t.hex:2: record length does not match"},
        BadFileCase{"justColon", Format::kIntel, ":\n", "t.hex:1: record length does not match"},
        BadFileCase{"noColon", Format::kIntel, "\n\n0100000001FE\n",
                    "t.hex:3: record does not start with ':'"},
        BadFileCase{"noEof", Format::kIntel, kData + "\n" + kData + "\n",
                    "t.hex:3: no end-of-file record"},
        BadFileCase{"emptyFile", Format::kIntel, "", "t.hex:1: no end-of-file record"},
        BadFileCase{"unknownType", Format::kIntel, IntelRecord(6, 0, {}) + "\n",
                    "t.hex:1: unknown record type 06"},
        BadFileCase{"eofWithData", Format::kIntel, IntelRecord(1, 0, {0}) + "\n",
                    "t.hex:1: end-of-file record with data"},
        BadFileCase{"shortLinear", Format::kIntel, IntelRecord(4, 0, {1}) + "\n",
                    "t.hex:1: address record needs 2 data bytes"},
        BadFileCase{"shortStart", Format::kIntel, IntelRecord(5, 0, {1, 2}) + "\n",
                    "t.hex:1: start address record needs 4 data bytes"},
        BadFileCase{"linearBeyond", Format::kIntel,
                    IntelRecord(4, 0, {0x00, 0x10}) + "\n" + kData + "\n" + IntelEof(),
                    "t.hex:2: address 0x100000 beyond the 1 MiB buffer"},
        BadFileCase{"straddlesEnd", Format::kIntel,
                    IntelRecord(4, 0, {0x00, 0x0F}) + "\n" + IntelRecord(0, 0xFFFE, {1, 2, 3}) +
                        "\n" + IntelEof(),
                    "t.hex:2: address 0x100000 beyond the 1 MiB buffer"},
        BadFileCase{"lastByteFits", Format::kIntel,
                    IntelRecord(4, 0, {0x00, 0x0F}) + "\n" + IntelRecord(0, 0xFFFE, {1, 2}) + "\n" +
                        IntelEof(),
                    ""},
        BadFileCase{"segmentBeyond", Format::kIntel,
                    IntelRecord(2, 0, {0xFF, 0xFF}) + "\n" + IntelRecord(0, 0x0010, {1}) + "\n" +
                        IntelEof(),
                    "t.hex:2: address 0x100000 beyond the 1 MiB buffer"},
        BadFileCase{"blankAndCtrlZAfterEof", Format::kIntel,
                    kData + "\r\n" + IntelEof() + "\r\n\r\n  \n\x1A", ""},
        BadFileCase{"dataAfterEof", Format::kIntel,
                    kData + "\n" + IntelEof() + "\n\n" + IntelRecord(0, 0x10, {1}) + "\n",
                    "t.hex:4: data after the end record on line 2"},
        BadFileCase{"garbageAfterEof", Format::kIntel, kData + "\n" + IntelEof() + "\ngarbage\x1A",
                    "t.hex:3: data after the end record on line 2"},
        BadFileCase{"sameOverlap", Format::kIntel,
                    kData + "\n" + IntelRecord(0, 0x0001, {2, 3}) + "\n" + IntelEof(), ""},
        BadFileCase{"differentOverlap", Format::kIntel,
                    kData + "\n" + IntelRecord(0, 0x0010, {9}) + "\n" +
                        IntelRecord(0, 0x0001, {2, 4}) + "\n" + IntelEof(),
                    "t.hex:3: address 0x2 already holds different data from line 1"},
        // The same address reached through a segment and a linear base.
        BadFileCase{"overlapAcrossBases", Format::kIntel,
                    IntelRecord(2, 0, {0x10, 0x00}) + "\n" + IntelRecord(0, 0xFFFF, {5, 6}) + "\n" +
                        IntelRecord(4, 0, {0x00, 0x01}) + "\n" + IntelRecord(0, 0x0000, {7}) +
                        "\n" + IntelEof(),
                    "t.hex:4: address 0x10000 already holds different data from line 2"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    SRecords, RecordFaultTest,
    testing::Values(
        BadFileCase{"good", Format::kSRecord,
                    SRecord(0, 0, 2, {'h', 'i'}) + "\n" + kS1 + "\n" + SRecord(5, 1, 2, {}) + "\n" +
                        SRecord(9, 0, 2, {}) + "\n",
                    ""},
        BadFileCase{"checksum", Format::kSRecord, kS1 + "\nS1060000010203F4\n",
                    "t.s19:2: checksum mismatch"},
        BadFileCase{"digit", Format::kSRecord, "S1060000010x03F3\n", "t.s19:1: bad hex digit"},
        BadFileCase{"tooLong", Format::kSRecord, kS1 + "00\n",
                    "t.s19:1: record length does not match"},
        BadFileCase{"tooShortForAddress", Format::kSRecord, "S30400000000\n",
                    "t.s19:1: record length does not match"},
        BadFileCase{"typeS4", Format::kSRecord, "S4030000FC\n", "t.s19:1: unknown record type S4"},
        BadFileCase{"typeLetter", Format::kSRecord, "SX030000FC\n",
                    "t.s19:1: unknown record type SX"},
        BadFileCase{"noS", Format::kSRecord, kS1 + "\n:00000001FF\n",
                    "t.s19:2: record does not start with 'S'"},
        BadFileCase{"countWrong", Format::kSRecord,
                    kS1 + "\n" + kS1 + "\n" + SRecord(5, 3, 2, {}) + "\n",
                    "t.s19:3: record count does not match (record says 3, read 2)"},
        BadFileCase{"countS6", Format::kSRecord, kS1 + "\n" + SRecord(6, 1, 3, {}) + "\n", ""},
        BadFileCase{"s3Beyond", Format::kSRecord, SRecord(3, 0x100000, 4, {1}) + "\n",
                    "t.s19:1: address 0x100000 beyond the 1 MiB buffer"},
        BadFileCase{"s2Straddles", Format::kSRecord, SRecord(2, 0xFFFFF, 3, {1, 2}) + "\n",
                    "t.s19:1: address 0x100000 beyond the 1 MiB buffer"},
        BadFileCase{"noTerminationNeeded", Format::kSRecord, kS1, ""},
        BadFileCase{"dataAfterS9", Format::kSRecord,
                    kS1 + "\n" + SRecord(9, 0, 2, {}) + "\n" + SRecord(1, 0x10, 2, {1}) + "\n",
                    "t.s19:3: data after the end record on line 2"},
        BadFileCase{"countAfterS8", Format::kSRecord,
                    kS1 + "\n" + SRecord(8, 0, 3, {}) + "\n" + SRecord(5, 1, 2, {}) + "\n",
                    "t.s19:3: data after the end record on line 2"},
        BadFileCase{"sameOverlap", Format::kSRecord,
                    kS1 + "\n" + SRecord(3, 0x0002, 4, {3}) + "\n" + SRecord(7, 0, 4, {}), ""},
        BadFileCase{"differentOverlap", Format::kSRecord,
                    SRecord(0, 0, 2, {}) + "\n" + kS1 + "\n" + SRecord(2, 0, 3, {1, 2, 3}) + "\n" +
                        SRecord(2, 0x000002, 3, {3, 4}) + "\n" + SRecord(3, 0x0000, 4, {0xEE}) +
                        "\n",
                    "t.s19:5: address 0x0 already holds different data from line 2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IntelHex, PlacesBytesByAddressMode) {
  std::vector<std::uint8_t> buffer(kMiB, 0);
  const std::string text =
      // Linear: a record may run across a 64K boundary.
      IntelRecord(4, 0, {0x00, 0x01}) + "\n" + IntelRecord(0, 0xFFFE, {0xA1, 0xA2, 0xA3}) + "\n" +
      // Segmented: the offset wraps inside the segment.
      IntelRecord(2, 0, {0x30, 0x00}) + "\n" + IntelRecord(0, 0xFFFF, {0xB1, 0xB2}) + "\n" +
      // Start addresses carry nothing for the buffer.
      IntelRecord(3, 0, {0, 0, 0x12, 0x34}) + "\n" + IntelRecord(5, 0, {0, 0, 0, 0}) + "\n" +
      IntelEof() + "\n";
  IntelHexReader reader(buffer);
  ASSERT_TRUE(ReadLines(text, "t.hex", reader).ok);
  // Linear base 1 is shifted left by 16, so offset 0xFFFE means 0x1FFFE and the third byte lands
  // on 0x20000.
  EXPECT_EQ(buffer[0x1FFFE], 0xA1);
  EXPECT_EQ(buffer[0x1FFFF], 0xA2);
  EXPECT_EQ(buffer[0x20000], 0xA3);
  // Segment 0x3000 starts at 0x30000. Offset 0xFFFF gives 0x3FFFF, and the next byte wraps to
  // 0x30000, so 0x40000 stays untouched.
  EXPECT_EQ(buffer[0x3FFFF], 0xB1);
  EXPECT_EQ(buffer[0x30000], 0xB2);
  EXPECT_EQ(buffer[0x40000], 0x00);
  EXPECT_EQ(reader.Range().first, 0x1FFFEu);
  // The highest address comes from the first byte of the wrapped record, not from its last one at
  // 0x30000.
  EXPECT_EQ(reader.Range().last, 0x3FFFFu);
}

TEST(IntelHex, AcceptsLowerCaseAndLineEndVariants) {
  std::vector<std::uint8_t> buffer(kMiB, 0);
  // 02 + 10 + AB + CD is 0x18A, and its low byte 8A needs the checksum 76. The empty line and the
  // line of spaces are skipped, and the end record counts although no line end follows it.
  const std::string text = ":02001000abcd76\r\n\r\n   \n:00000001ff";
  IntelHexReader reader(buffer);
  const Result r = ReadLines(text, "t.hex", reader);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(buffer[0x10], 0xAB);
  EXPECT_EQ(buffer[0x11], 0xCD);
}

TEST(SRecord, PlacesEachAddressWidth) {
  std::vector<std::uint8_t> buffer(kMiB, 0);
  // The S3 record fills the last byte of the buffer, 0xFFFFF. The range runs from the lowest to
  // the highest address written and says nothing of the gaps between.
  const std::string text = SRecord(1, 0xFFFF, 2, {0x11}) + "\n" +
                           SRecord(2, 0x0ABCDE, 3, {0x22, 0x23}) + "\n" +
                           SRecord(3, 0x000FFFFF, 4, {0x33}) + "\n" + SRecord(7, 0, 4, {}) + "\n";
  SRecordReader reader(buffer);
  const Result r = ReadLines(text, "t.s37", reader);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(buffer[0xFFFF], 0x11);
  EXPECT_EQ(buffer[0xABCDE], 0x22);
  EXPECT_EQ(buffer[0xABCDF], 0x23);
  EXPECT_EQ(buffer[0xFFFFF], 0x33);
  EXPECT_EQ(reader.Range().first, 0xFFFFu);
  EXPECT_EQ(reader.Range().last, 0xFFFFFu);
}

// A refused record writes nothing, so the buffer keeps the earlier record's bytes.
TEST(Reader, RefusedOverlapLeavesTheEarlierBytes) {
  std::vector<std::uint8_t> buffer(0x100, 0);
  IntelHexReader reader(buffer);
  const Result r = ReadLines(kData + "\n" + IntelRecord(0, 0x0003, {4, 5}) + "\n" +
                                 IntelRecord(0, 0x0002, {0xCC, 0xDD}) + "\n" + IntelEof(),
                             "t.hex", reader);
  EXPECT_EQ(r.error, "t.hex:3: address 0x2 already holds different data from line 1");
  EXPECT_EQ(buffer[2], 3);
  EXPECT_EQ(buffer[3], 4);
  ASSERT_TRUE(reader.Conflict());
  // Conflict holds the address that differed, not a line number, and is tested before it is
  // dereferenced.
  EXPECT_EQ(*reader.Conflict(), 2u);
}

TEST(Reader, BufferSizeTexts) {
  EXPECT_EQ(BufferSizeText(kMiB), "1 MiB");
  EXPECT_EQ(BufferSizeText(0x2000), "8 KiB");
  // The texts are worded to stand before "buffer" in a message, hence "300-byte" for a size that
  // is no whole number of KiB.
  EXPECT_EQ(BufferSizeText(300), "300-byte");
}

}  // namespace
}  // namespace velmir::image
