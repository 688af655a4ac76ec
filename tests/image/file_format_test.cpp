// One mapping from a file name to its reader, and the warning for record text in a binary.
#include "image/file_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record_text.h"

namespace velmir::image {
namespace {

using namespace testing_records;

// The text after the last dot of the file name decides, and it must match whole: "a.hex.bin" and
// "a.hexx" are binary, and the dot in "dir.hex/file" belongs to the folder. ".hex" counts as Intel
// HEX, although std::filesystem::path::extension() finds no extension in such a name.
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

// RecordFormatOf is the stricter of the two content checks: a bad checksum or an Intel file
// without its end record makes the content binary, where RecordTextOf below still reports Intel
// HEX and adds a fault.
TEST(FileFormat, RecordTextInsideABinary) {
  const std::string hex = IntelRecord(0, 0x10, {1, 2}) + "\r\n" + IntelEof() + "\r\n";
  const std::string srec = SRecord(0, 0, 2, {'h'}) + "\n" + SRecord(1, 0, 2, {7}) + "\n";
  const struct {
    const char* label;
    std::string text;
    // In "badChecksum" the first record sums to 01 + 00 + 00 + 00 + 01 = 02, so its checksum would
    // have to be FE, not FF. The end record after it is correct. The "binary" case gives its
    // length, 4, because the literal holds a zero byte that would otherwise end the string.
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

// Record text is told by the shape of every line; a damaged file of records is still record
// text, with the reader's fault.
TEST(FileFormat, RecordTextByTheShapeOfEveryLine) {
  const std::string hex = IntelRecord(0, 0x10, {1, 2}) + "\r\n" + IntelEof() + "\r\n";
  const std::string srec = SRecord(0, 0, 2, {'h'}) + "\n" + SRecord(1, 0, 2, {7}) + "\n";
  const struct {
    const char* label;
    std::string text;
    FileFormat format;
    const char* fault;  // the start of it; "" none
  } cases[] = {
      {"intel", hex, FileFormat::kIntelHex, ""},
      {"intelBlankLines", "\n" + hex + "\n \n", FileFormat::kIntelHex, ""},
      {"intelIndented", "\n  " + hex, FileFormat::kIntelHex, "x.bin:2: "},
      {"intelWithoutEnd", IntelRecord(0, 0x10, {1, 2}) + "\n", FileFormat::kIntelHex, "x.bin:"},
      {"badChecksum", ":0100000001FF\n:00000001FF\n", FileFormat::kIntelHex, "x.bin:1: "},
      {"srecord", srec, FileFormat::kSRecord, ""},
      {"intelThenSrecord", hex + srec, FileFormat::kBinary, ""},
      {"textThatStartsWithS", "Some notes\n", FileFormat::kBinary, ""},
      {"sWithoutType", "S\n", FileFormat::kBinary, ""},
      {"colonAlone", ":\n", FileFormat::kBinary, ""},
      {"colonThenWords", ":config\n", FileFormat::kBinary, ""},
      {"binaryAfterRecords", hex + std::string(1, '\0'), FileFormat::kBinary, ""},
      {"empty", "", FileFormat::kBinary, ""},
      {"blank", " \r\n\t\n", FileFormat::kBinary, ""},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> bytes(c.text.begin(), c.text.end());
    // The name passed here is what the fault text starts with, so the expected prefixes above must
    // use the same "x.bin".
    const RecordText found = RecordTextOf(bytes, "x.bin");
    EXPECT_EQ(found.format, c.format) << c.label;
    // rfind with position 0 asks whether the fault starts with the expected text. An empty
    // expectation matches whatever was found, so the next check is needed to make "" mean no fault
    // at all.
    EXPECT_EQ(found.fault.rfind(c.fault, 0), 0U) << c.label << ": " << found.fault;
    EXPECT_EQ(found.fault.empty(), std::string_view(c.fault).empty()) << c.label;
  }
  // The fault goes into the parentheses as it was given, with its own short name, while the path
  // in quotes is the first argument in full. The suggested extensions are those FormatOfName maps
  // to S-record, so a new one there belongs in this text too.
  EXPECT_EQ(MisnamedRecordsText("d/a.bin", {FileFormat::kSRecord, "a.bin:3: bad checksum"}),
            "\"d/a.bin\" is named as a binary file but holds Motorola S-record text (a.bin:3: bad "
            "checksum); name it .s19, .s28, .s37, .srec, .mot or .s to read it as Motorola "
            "S-record.");
}

// The whole sentence is compared, so a change of wording has to be made here and in the imgload
// test, which expects the same Intel HEX warning on stderr.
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
