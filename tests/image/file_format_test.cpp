// One mapping from a file name to its reader, and the warning for record text in a binary.
#include "image/file_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record_text.h"

namespace velmir::image {
namespace {

using namespace testing_records;

TEST(FileFormat, ByExtensionInAnyCase) {
  const struct {
    const char* name;
    FileFormat format;
  } cases[] = {
      {"a.hex", FileFormat::kIntelHex},   {"/x/A.HEX", FileFormat::kIntelHex},
      {"a.b.Hex", FileFormat::kIntelHex}, {"a.ihx", FileFormat::kIntelHex},
      {"a.IHex", FileFormat::kIntelHex},  {"a.s19", FileFormat::kSRecord},
      {"a.S19", FileFormat::kSRecord},    {"a.s28", FileFormat::kSRecord},
      {"a.S37", FileFormat::kSRecord},    {"a.srec", FileFormat::kSRecord},
      {"a.SREC", FileFormat::kSRecord},   {"a.mot", FileFormat::kSRecord},
      {"a.s", FileFormat::kSRecord},      {"a.S", FileFormat::kSRecord},
      {"a.txt", FileFormat::kBinary},     {"a.bin", FileFormat::kBinary},
      {"a.hexx", FileFormat::kBinary},    {"a.s1", FileFormat::kBinary},
      {"noext", FileFormat::kBinary},     {"dir.hex/file", FileFormat::kBinary},
      {".hex", FileFormat::kIntelHex},    {"a.hex.bin", FileFormat::kBinary},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatOfName(c.name), c.format) << c.name;
}

TEST(FileFormat, RecordTextInsideABinary) {
  const std::string hex = IntelRecord(0, 0x10, {1, 2}) + "\r\n" + IntelEof() + "\r\n";
  const std::string srec = SRecord(0, 0, 2, {'h'}) + "\n" + SRecord(1, 0, 2, {7}) + "\n";
  const struct {
    const char* label;
    std::string text;
    FileFormat content;
  } cases[] = {
      {"intel", hex, FileFormat::kIntelHex},
      {"intelLeadingBlankLine", "\n" + hex, FileFormat::kIntelHex},
      {"intelWithoutEnd", IntelRecord(0, 0x10, {1, 2}) + "\n", FileFormat::kBinary},
      {"srecord", srec, FileFormat::kSRecord},
      {"badChecksum", ":0100000001FF\n:00000001FF\n", FileFormat::kBinary},
      {"textThatStartsWithS", "Some notes\n", FileFormat::kBinary},
      {"binaryAfterRecords", hex + std::string(1, '\0'), FileFormat::kBinary},
      {"empty", "", FileFormat::kBinary},
      {"binary", std::string("\x02\x10\x00\x3A", 4), FileFormat::kBinary},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> bytes(c.text.begin(), c.text.end());
    EXPECT_EQ(RecordFormatOf(bytes), c.content) << c.label;
  }
}

TEST(FileFormat, WarningNamesTheReaderAndItsNames) {
  EXPECT_EQ(MisnamedRecordsWarning("d/a.txt", FileFormat::kIntelHex),
            "Warning: \"d/a.txt\" is Intel HEX text but is loaded as binary, as its name asks; "
            "name it .hex, .ihx or .ihex to read it as Intel HEX.");
  EXPECT_EQ(MisnamedRecordsWarning("a.bin", FileFormat::kSRecord),
            "Warning: \"a.bin\" is Motorola S-record text but is loaded as binary, as its name "
            "asks; name it .s19, .s28, .s37, .srec, .mot or .s to read it as Motorola S-record.");
}

}  // namespace
}  // namespace velmir::image
