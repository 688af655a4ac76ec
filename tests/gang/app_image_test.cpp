/*
 * Checks that loading a firmware image either puts the file's bytes into AppBuffer with matching
 * range fields and checksums, or refuses it with a message that says why; saving the range and
 * reloading an image from bytes are checked too. The fixture holds one image, chip, range and
 * recording reporter. A test calls Select to set chip and range, writes a file into the temporary
 * directory, calls Load, then reads those fields and the recorded events. Two results are kept
 * apart: what the load returns, and ImageLoaded, which is 0 when a file was read but reaches past
 * the chip. The parameterized suites run tables of cases through the same fixture.
 */
#include "gang/chips/app_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "gang/chips/hex_rows.h"
#include "image/checksum.h"
#include "recording_reporter.h"
#include "tests/image/record_text.h"
#include "tests/image/temp_dir.h"

namespace velmir::gang {
namespace {

using image::testing_files::ReadFile;
using image::testing_files::TempDir;
using image::testing_files::WriteFile;

// The remainder is 0 to 254, so adding 1 gives 1 to 255 and no byte is zero. That matters because
// trailing zeros are not counted as data, so a zero at the end would change the expected sizes.
// Seed 1 starts 2, 15, 28. With the same seed a shorter array is a prefix of a longer one, which
// the cut-off cases rely on.
std::vector<std::uint8_t> NonZero(std::size_t n, std::uint8_t seed = 1) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i)
    bytes[i] = static_cast<std::uint8_t>(1 + (seed + i * 13) % 255);
  return bytes;
}

class AppImageTest : public testing::Test {
 protected:
  // ApplyChipRange works from the chip that ConfirmChip has just set, so the order matters. A test
  // that skips this call runs with default fields, and a file load then refuses.
  void Select(std::size_t series, const char* name) {
    ConfirmChip(chip, series, name);
    ApplyChipRange(chip, range);
  }
  std::filesystem::path Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const auto file = dir / name;
    WriteFile(file, bytes);
    return file;
  }
  // Record text in a binary-named file is taken as bytes here, as after the operator's Yes;
  // RecordTextInABinary tests the other answers.
  bool Load(const std::filesystem::path& file,
            const RecordTextRule& rule = {RecordTextTake::kAsBytes, {}}) {
    // Old events are dropped so that a test can compare the complete list for the latest load,
    // even after several loads in a row.
    reporter.events.clear();
    last = LoadAppImage(*image, chip, range, reporter, file, rule);
    // True means that the file was read, not that it fits: 8097 bytes on a chip that takes 8096
    // return true with ImageLoaded 0. Tests have to look at ImageLoaded for the second question.
    return last == ImageLoad::kLoaded;
  }
  std::string Quoted(const std::filesystem::path& file) {
    std::string quoted(1, '"');
    return quoted.append(file.string()).append(1, '"');
  }

  // Held by pointer so that AppImageFromBytes can swap in a fresh image halfway through a test.
  std::unique_ptr<AppImage> image = std::make_unique<AppImage>();
  TChipParams chip;
  RangeFields range;
  RecordingReporter reporter;
  TempDir dir;
  // Keeps the full result after Load has reduced it to a bool; RecordTextInABinary reads its kind
  // and recordText.
  ImageLoad last;
};

// A new buffer is all 0xFF, while a load leaves 0x00 behind the file's bytes. The checksums run
// over the whole range, filler included, so the filler value is part of the result.
TEST_F(AppImageTest, StartsAllFFAndZeroFillsBeforeALoad) {
  EXPECT_TRUE(std::all_of(image->AppBuffer.begin(), image->AppBuffer.end(),
                          [](std::uint8_t b) { return b == 0xFF; }));
  Select(0, "MT5725xx");
  ASSERT_TRUE(Load(Write("a.bin", NonZero(10))));
  EXPECT_EQ(image->AppBuffer[10], 0x00);
  EXPECT_EQ(image->AppBuffer.back(), 0x00);
}

// The last of 5001 bytes is at index 5000. The count is rounded up to a multiple of 4, which gives
// DataSize 5004 and LoadEnd 5003. Address 5003 is 0x138B, in the second 4 KB block, so the range
// ends at 0x1FFF and MemSizeKB is 8.
TEST_F(AppImageTest, File5001BytesOnMT5715) {
  Select(0, "MT5715xx");
  auto bytes = NonZero(5001);
  const auto file = Write("a.bin", bytes);
  ASSERT_TRUE(Load(file));
  EXPECT_EQ(image->ImageLoaded, 1);
  EXPECT_EQ(image->LoadEnd, 5003u);
  EXPECT_EQ(range.DataSize, 5004);
  EXPECT_EQ(range.EndAddr16, 0x1FFF);
  EXPECT_EQ(range.RangeEnd, 0x1FFFu);
  EXPECT_EQ(chip.MemSizeKB, 8);
  std::uint8_t x = 0;
  for (std::uint8_t b : bytes) x ^= b;
  // MtSum is an XOR. Zero filler does not change an XOR, so the file's own bytes are enough to
  // work out the expected value.
  EXPECT_EQ(image->MtSum, x);
  const auto sum =
      static_cast<std::uint16_t>(image::GetBinaryCheckSum(image->AppBuffer, 0, 0x1FFF));
  // ImageSum is the 16-bit negation of the sum, so the two add up to zero in 16 bits: 0x1234 gives
  // 0xEDCC. The cast is needed because the minus works on int and yields a negative number.
  EXPECT_EQ(image->ImageSum, static_cast<std::uint16_t>(-sum));
  EXPECT_EQ(image->ImageCrc, image::GetTarnexCheckSum(image->AppBuffer, 0, 0x1FFF));

  char mt[64], acc[64], crc[64];
  std::snprintf(mt, sizeof mt, "line: Loaded Firmware Data MT Sum is 0x%02X.", x);
  std::snprintf(acc, sizeof acc, "line: Buffer Data ACC Check Sum = 0x%04X", image->ImageSum);
  std::snprintf(crc, sizeof crc, "line: Buffer Data CRC Check Sum = 0x%04X", image->ImageCrc);
  // The whole list is compared, so an extra, missing or reordered message fails the test.
  EXPECT_EQ(reporter.events, (std::vector<std::string>{
                                 "empty", "line: Load Firmware file of " + Quoted(file) + "!",
                                 "line: Loaded Firmware Data Size is 5004Bytes.", mt, acc, crc}));
}

// One byte more than the chip takes. The file is still read, so Load returns true, but two boxes
// appear, ImageLoaded is 0 and the fields are cut to the limit. The address in the message,
// 0x001FA0, is 8096, the index of the byte that does not fit.
TEST_F(AppImageTest, File8097BytesOnMT5715IsRefusedAndCut) {
  Select(0, "MT5715xx");
  ASSERT_TRUE(Load(Write("a.bin", NonZero(8097))));
  EXPECT_EQ(reporter.Boxes(), (std::vector<std::string>{
                                  "Data size is out of Chip, Please Check......!",
                                  "File size is out of Chip, Please Check......!\n"
                                  "Data reaches address 0x001FA0; the chip takes 8096 bytes."}));
  EXPECT_TRUE(reporter.Has("line: File size is out of Chip, Please Check......!"));
  EXPECT_TRUE(reporter.Has("line: Data reaches address 0x001FA0; the chip takes 8096 bytes."));
  EXPECT_TRUE(reporter.Has("line: Loaded Firmware Data Size is 8096Bytes."));
  EXPECT_EQ(image->ImageLoaded, 0);
  EXPECT_EQ(image->LoadEnd, 8095u);
  EXPECT_EQ(range.DataSize, 8096);
  // The range ends on a 4 KB block boundary, not at the data limit: 0x1FFF is 8191, so the last 96
  // bytes of the range lie past the 8096 that the chip takes.
  EXPECT_EQ(range.RangeEnd, 0x1FFFu);
  EXPECT_EQ(chip.MemSizeKB, 8);
  EXPECT_NE(image->AppBuffer[8095], 0);
  EXPECT_EQ(image->AppBuffer[8096], 0);  // the file's last byte is cleared
}

// The other side of the boundary from the 8097-byte test: the same chip, one byte less, no box and
// ImageLoaded 1.
TEST_F(AppImageTest, ExactlyTheLimitFits) {
  Select(0, "MT5715xx");
  ASSERT_TRUE(Load(Write("a.bin", NonZero(8096))));
  EXPECT_TRUE(reporter.Boxes().empty());
  EXPECT_EQ(image->ImageLoaded, 1);
  EXPECT_EQ(range.DataSize, 8096);
}

// 0x1235 is 4661 data bytes, rounded up to 4664, so LoadEnd is 4663, or 0x1237. The file itself is
// 0x3000 bytes long; counting its zeros would have moved the range end to 0x2FFF.
TEST_F(AppImageTest, TrailingZerosAreNotCounted) {
  Select(0, "MT5725xx");
  auto bytes = NonZero(0x1235);
  bytes.resize(0x3000, 0x00);
  ASSERT_TRUE(Load(Write("a.bin", bytes)));
  EXPECT_EQ(image->LoadEnd, 0x1237u);
  EXPECT_EQ(range.DataSize, 4664);
  EXPECT_EQ(range.RangeEnd, 0x1FFFu);
  EXPECT_EQ(chip.MemSizeKB, 8);
}

TEST_F(AppImageTest, MT5815RangeEndsAtTheFourKBlockOfTheLastByte) {
  Select(1, "MT5815xx");
  std::vector<std::uint8_t> bytes(0x2346, 0x00);
  bytes[0x10] = 1;
  // This last non-zero byte sets the range: 0x2345 lies in the block 0x2000 to 0x2FFF, so the
  // range ends at 0x2FFF and the size is three blocks, 12 KB.
  bytes[0x2345] = 0x5A;
  ASSERT_TRUE(Load(Write("a.bin", bytes)));
  EXPECT_EQ(range.RangeEnd, 0x2FFFu);
  EXPECT_EQ(chip.MemSizeKB, 12);
  EXPECT_EQ(range.DataSize, 0);  // MT58xxx keeps the chip's values
  EXPECT_EQ(range.EndAddr16, 0xFFFF);
  EXPECT_EQ(image->ImageLoaded, 1);
  const std::vector<std::string> expected = {"empty", "line: Actual Data Start Address = 0x000000.",
                                             "line: Actual Data End Address   = 0x002FFF.",
                                             "line: Actual Data Size (In KB)  = 12 KB.", "empty"};
  // Looks for the five events as one unbroken run, which checks their order without fixing what is
  // reported before or after them.
  EXPECT_TRUE(std::search(reporter.events.begin(), reporter.events.end(), expected.begin(),
                          expected.end()) != reporter.events.end());
}

// Record files put bytes at the addresses in their records, not at the start of the buffer, and
// the gap below them counts as data. Bytes at 0x100 and 0x101 make 0x102 bytes from address 0,
// rounded up to 0x104.
TEST_F(AppImageTest, RecordFilesLoadByAddress) {
  using namespace image::testing_records;
  Select(0, "MT5725xx");
  const auto hex = dir / "a.hex";
  WriteFile(hex, IntelRecord(0, 0x0100, {0x11, 0x22}) + "\n" + IntelEof() + "\n");
  ASSERT_TRUE(Load(hex));
  EXPECT_EQ(image->AppBuffer[0x100], 0x11);
  EXPECT_EQ(image->AppBuffer[0x101], 0x22);
  EXPECT_EQ(range.DataSize, 0x104);
  const auto s19 = dir / "b.s19";
  WriteFile(s19, SRecord(1, 0x0200, 2, {0x33}) + "\n");
  ASSERT_TRUE(Load(s19));
  // Zero here shows that the second load wiped the first file's bytes before it wrote its own.
  EXPECT_EQ(image->AppBuffer[0x100], 0x00);
  EXPECT_EQ(image->AppBuffer[0x200], 0x33);
  // A record file named .txt is a binary file, as the operator chose it.
  const auto txt = dir / "c.txt";
  WriteFile(txt, std::string("S1"));
  Select(0, "MT5725xx");
  ASSERT_TRUE(Load(txt));
  EXPECT_EQ(image->AppBuffer[0], 'S');
}

struct BadFile {
  // Becomes part of the test name, so it must be unique in its table and made of letters, digits
  // or underscores.
  const char* label;
  const char* name;
  // Empty means that the file is not created at all, so an existing empty file cannot be tested
  // through this table; the EmptyBinary case does that.
  std::string content;
  const char* fault;  // after "<file>"
};

class AppImageBadFile : public AppImageTest, public testing::WithParamInterface<BadFile> {};

TEST_P(AppImageBadFile, IsNotLoadedAsIfGood) {
  const BadFile& c = GetParam();
  Select(0, "MT5725xx");
  // A good image is loaded first so that ImageLoaded has to fall from 1 to 0. Without this step a
  // failed load that left the old image marked as loaded would pass.
  ASSERT_TRUE(Load(Write("good.bin", NonZero(100))));
  ASSERT_EQ(image->ImageLoaded, 1);
  const auto file = dir / c.name;
  if (!c.content.empty()) WriteFile(file, c.content);

  EXPECT_FALSE(Load(file));
  const std::string error = file.string() + c.fault;
  // The same fault text goes to the log line and to the box, and nothing follows it: no size and
  // no checksum lines.
  EXPECT_EQ(reporter.events, (std::vector<std::string>{
                                 "empty", "line: Load Firmware file of " + Quoted(file) + "!",
                                 "line: Load Firmware file failed: " + error, "box: " + error}));
  EXPECT_EQ(image->ImageLoaded, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, AppImageBadFile,
    testing::Values(BadFile{"missing", "missing.bin", "",
                            ": cannot open file (No such file or directory)"},
                    BadFile{"checksum", "bad.hex", ":0100000001FE\n:0100010001FF\n:00000001FF\n",
                            ":2: checksum mismatch"},
                    BadFile{"digit", "bad.HEX", ":01000000X1FE\n", ":1: bad hex digit"},
                    BadFile{"length", "bad.s19", "S1060000010203F3\nS106000001F3\n",
                            ":2: record length does not match"},
                    BadFile{"beyond", "far.s19", "S3060010000000E9\n",
                            ":1: address 0x100000 beyond the 1 MiB buffer"},
                    BadFile{"cutShort", "cut.hex", ":0100000001FE\n", ":2: no end-of-file record"},
                    BadFile{"tooBig", "big.bin", std::string(0x100001, 'x'),
                            ": file is larger than the 1 MiB buffer"}),
    [](const auto& info) { return std::string(info.param.label); });

// With no chip chosen the load stops before it logs the file name or touches the buffer, so the
// box is the sole event and the 0xFF fill is still there.
TEST_F(AppImageTest, LoadBeforeAnyChipIsRefusedAtOnce) {
  const auto file = Write("a.bin", NonZero(100));
  EXPECT_FALSE(Load(file));
  EXPECT_EQ(reporter.events, std::vector<std::string>{"box: Please Select Chip Type!"});
  EXPECT_EQ(image->ImageLoaded, 0);
  EXPECT_EQ(image->AppBuffer[0], 0xFF) << "the buffer is left alone";
  EXPECT_EQ(range.RangeEnd, 0xFFFu);
}

// The whole file or nothing: every case ends with the file's own bytes in the range that is
// measured, shown and checksummed, or with the image refused and a message that says why.
struct LoadCase {
  const char* label;
  std::size_t series;  // 0 MT57xxx, 1 MT58xxx
  const char* chip;
  // Loaded in order without choosing the chip again; the last one is checked.
  std::vector<std::pair<std::string, std::string>> files;
  // Can be true with loaded 0, when the file was read but reaches past the chip.
  bool read;                       // LoadAppImage's result
  std::vector<std::string> boxes;  // "{file}" stands for the last file's path
  std::vector<std::string> lines;  // among the pane lines
  int loaded;                      // ImageLoaded
  std::uint32_t rangeEnd;
  std::uint16_t memSizeKB;
  // For series 1 this is 0 in all cases, as the load does not set it there. For series 0 a file
  // that is not read leaves the full chip size, such as 8192 or 16384.
  std::uint16_t dataSize;
  // Keyed by start address. Bytes of the range that are not listed must be 0x00, so an empty map
  // means an all-zero range. It is not looked at when read is false.
  std::map<std::uint32_t, std::vector<std::uint8_t>> image;  // what AppBuffer holds in the range
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// LoadCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const LoadCase& c, std::ostream* os) {
  *os << c.label;
}

LoadCase Case(const char* label, std::size_t series, const char* chip,
              std::vector<std::pair<std::string, std::string>> files, bool read,
              std::vector<std::string> boxes, std::vector<std::string> lines, int loaded,
              std::uint32_t rangeEnd, std::uint16_t memSizeKB, std::uint16_t dataSize,
              std::map<std::uint32_t, std::vector<std::uint8_t>> image) {
  return {label,
          series,
          chip,
          std::move(files),
          read,
          std::move(boxes),
          std::move(lines),
          loaded,
          rangeEnd,
          memSizeKB,
          dataSize,
          std::move(image)};
}

// Built from iterators, so zero bytes are kept and do not end the string.
std::string Text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Writes one upper-address record per region, then data records of up to 16 bytes with 16-bit
// offsets. A region must therefore not cross a 64 KB boundary, where the offset would wrap to 0
// with no new upper address. Regions must also lie below 16 MiB, because the top address byte is
// fixed at 0.
std::string HexFile(const std::map<std::uint32_t, std::vector<std::uint8_t>>& regions) {
  using image::testing_records::IntelRecord;
  std::string text;
  for (const auto& [address, bytes] : regions) {
    // Address 0x10000 gives the upper half {0, 1} here, and the data record that follows then has
    // offset 0.
    text += IntelRecord(4, 0, {0, static_cast<std::uint8_t>(address >> 16)}) + "\n";
    for (std::size_t i = 0; i < bytes.size(); i += 16) {
      // The min keeps the last chunk inside the vector when the size is not a multiple of 16.
      const std::vector<std::uint8_t> chunk(bytes.begin() + i,
                                            bytes.begin() + std::min(i + 16, bytes.size()));
      text += IntelRecord(0, static_cast<std::uint16_t>(address + i), chunk) + "\n";
    }
  }
  return text + image::testing_records::IntelEof() + "\n";
}

std::string S19File(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
  using image::testing_records::SRecord;
  return SRecord(0, 0, 2, {'h'}) + "\n" + SRecord(2, address, 3, bytes) + "\n" +
         SRecord(9, 0, 2, {}) + "\n";
}

// In the cases below, series 0 shows this box before the file box when the data is too large;
// series 1 shows the file box alone.
const std::string kDataTooLarge = "Data size is out of Chip, Please Check......!";
const std::string kFileTooLarge = "File size is out of Chip, Please Check......!";
const std::string kNoData = "{file}: holds no data (no byte other than 0x00)";

std::vector<LoadCase> LoadCases() {
  // Different seeds make the files differ from the first byte on, so bytes left over from an
  // earlier load cannot pass for the new file's.
  const auto k1 = NonZero(1024, 3), k3 = NonZero(3072, 5), k4 = NonZero(4096, 6),
             k6 = NonZero(6144, 7), k12 = NonZero(12288, 9), k16 = NonZero(16, 11);
  // 5001 data bytes padded with zeros to 16384, twice the size of the chip. Zero padding past the
  // chip is accepted in a binary, but ZeroRecordsPastTheChip shows that zeros placed there by
  // records are refused.
  auto padded = NonZero(5001, 13);
  padded.resize(16384, 0x00);
  const auto reach = [](const char* text) { return kFileTooLarge + "\n" + text; };
  // 14 and 12 characters with their line ends make 26 bytes. Loaded as plain bytes, they are
  // rounded up to the 28 that HexTextNamedTxt expects.
  const std::string hexText = ":0100000001FE\n:00000001FF\n";
  // A file that is not read puts the range back to the whole chip. In DifferentOverlap the first
  // file narrows the range to one block, and after the refused second file it ends at 0x3FFF
  // again. Overlapping records are refused when their bytes differ and accepted when they agree,
  // as SameOverlap shows.
  return {
      Case("SixKAfterThreeK", 0, "MT5715xx", {{"3k.bin", Text(k3)}, {"6k.bin", Text(k6)}}, true, {},
           {"Loaded Firmware Data Size is 6144Bytes."}, 1, 0x1FFF, 8, 6144, {{0, k6}}),
      Case("TwelveKAfterFourK", 1, "MT5815xx", {{"4k.bin", Text(k4)}, {"12k.bin", Text(k12)}}, true,
           {}, {"Actual Data End Address   = 0x002FFF.", "Actual Data Size (In KB)  = 12 KB."}, 1,
           0x2FFF, 12, 0, {{0, k12}}),
      Case("SmallAfterRefusedLarge", 0, "MT5715xx",
           {{"big.bin", Text(NonZero(9000))}, {"1k.bin", Text(k1)}}, true, {},
           {"Loaded Firmware Data Size is 1024Bytes."}, 1, 0x0FFF, 4, 1024, {{0, k1}}),
      Case("HexPastTheChip", 0, "MT5715xx", {{"a.hex", HexFile({{0, k16}, {0x3000, k16}})}}, true,
           {kDataTooLarge, reach("Data reaches address 0x00300F; the chip takes 8096 bytes.")},
           {kFileTooLarge, "Data reaches address 0x00300F; the chip takes 8096 bytes."}, 0, 0x1FFF,
           8, 8096, {{0, k16}}),
      Case("S19PastTheChip", 0, "MT5725xx", {{"a.s19", S19File(0x4000, k16)}}, true,
           {kDataTooLarge, reach("Data reaches address 0x00400F; the chip takes 16000 bytes.")},
           {kFileTooLarge}, 0, 0x3FFF, 16, 16000, {}),
      Case("ZeroRecordsPastTheChip", 1, "MT5815xx",
           {{"z.hex", HexFile({{0, k16}, {0x10000, std::vector<std::uint8_t>(16, 0)}})}}, true,
           {reach("Data reaches address 0x01000F; the chip takes 65536 bytes.")}, {kFileTooLarge},
           0, 0xFFFF, 64, 0, {{0, k16}}),
      Case("MiBBinaryOnMT5815", 1, "MT5815xx", {{"m.bin", Text(NonZero(0x100000))}}, true,
           {reach("Data reaches address 0x0FFFFF; the chip takes 65536 bytes.")}, {kFileTooLarge},
           0, 0xFFFF, 64, 0, {{0, NonZero(0x10000)}}),
      Case("BinaryZeroPaddingPastTheChip", 0, "MT5715xx", {{"p.bin", Text(padded)}}, true, {},
           {"Loaded Firmware Data Size is 5004Bytes."}, 1, 0x1FFF, 8, 5004,
           {{0, NonZero(5001, 13)}}),
      Case("EmptyBinary", 1, "MT5815xx", {{"e.bin", ""}}, false, {kNoData},
           {"Load Firmware file failed: " + kNoData}, 0, 0xFFFF, 64, 0, {}),
      Case("AllZeroBinary", 0, "MT5715xx", {{"z.bin", std::string(4096, '\0')}}, false, {kNoData},
           {}, 0, 0x1FFF, 8, 8192, {}),
      Case("S19WithoutData", 1, "MT5815xx",
           {{"n.s19", image::testing_records::SRecord(0, 0, 2, {'h'}) + "\n" +
                          image::testing_records::SRecord(9, 0, 2, {}) + "\n"}},
           false, {kNoData}, {}, 0, 0xFFFF, 64, 0, {}),
      Case("HexOnlyEndRecord", 0, "MT5725xx", {{"n.hex", ":00000001FF\n"}}, false, {kNoData}, {}, 0,
           0x3FFF, 16, 16384, {}),
      Case("DifferentOverlap", 0, "MT5725xx",
           {{"o.hex", HexFile({{0, k16}})},
            {"o2.HEX",
             ":020000000102FB\n:0100010003FB\n"
             ":00000001FF\n"}},
           false, {"{file}:2: address 0x1 already holds different data from line 1"}, {}, 0, 0x3FFF,
           16, 16384, {}),
      Case("SameOverlap", 0, "MT5725xx",
           {{"s.ihx", ":020000000102FB\n:0100010002FC\n:00000001FF\n"}}, true, {},
           {"Loaded Firmware Data Size is 4Bytes."}, 1, 0x0FFF, 4, 4, {{0, {1, 2}}}),
      Case("DataAfterTermination", 0, "MT5725xx",
           {{"t.s19", S19File(0, k16) + image::testing_records::SRecord(1, 0x20, 2, {1}) + "\n"}},
           false, {"{file}:4: data after the end record on line 3"}, {}, 0, 0x3FFF, 16, 16384, {}),
      Case("SrecByName", 0, "MT5725xx", {{"a.SREC", S19File(0x10, k16)}}, true, {},
           {"Loaded Firmware Data Size is 32Bytes."}, 1, 0x0FFF, 4, 32, {{0x10, k16}}),
      Case("MotByName", 1, "MT5815xx", {{"a.mot", S19File(0x2000, k16)}}, true, {},
           {"Actual Data End Address   = 0x002FFF."}, 1, 0x2FFF, 12, 0, {{0x2000, k16}}),
      Case("HexTextNamedTxt", 0, "MT5725xx", {{"h.txt", hexText}}, true, {},
           {"Warning: \"{file}\" is Intel HEX text but is loaded as binary, as its name asks; "
            "name it .hex, .ihx or .ihex to read it as Intel HEX."},
           1, 0x0FFF, 4, 28, {{0, std::vector<std::uint8_t>(hexText.begin(), hexText.end())}}),
  };
}

class AppImageLoads : public AppImageTest, public testing::WithParamInterface<LoadCase> {
 protected:
  static std::string Fill(std::string text, const std::string& file) {
    // Replaces until no placeholder is left, so the loop ends provided that the path does not
    // itself contain "{file}".
    for (std::size_t at; (at = text.find("{file}")) != std::string::npos;) {
      text.replace(at, 6, file);
    }
    return text;
  }
};

// The chip is chosen once, before the first file, so a later file must not be limited by the range
// that an earlier one left. That is the point of the cases with two files.
TEST_P(AppImageLoads, TheWholeFileOrAClearRefusal) {
  const LoadCase& c = GetParam();
  Select(c.series, c.chip);
  std::filesystem::path file;
  bool read = false;
  for (const auto& [name, content] : c.files) {
    file = dir / name;
    WriteFile(file, content);
    // Overwritten for each file and the events are cleared as well, so the checks below describe
    // the last file.
    read = Load(file);
  }
  EXPECT_EQ(read, c.read);
  std::vector<std::string> boxes;
  for (const std::string& box : c.boxes) boxes.push_back(Fill(box, file.string()));
  EXPECT_EQ(reporter.Boxes(), boxes);
  for (const std::string& line : c.lines) {
    EXPECT_TRUE(reporter.Has("line: " + Fill(line, file.string()))) << line;
  }
  EXPECT_EQ(image->ImageLoaded, c.loaded);
  EXPECT_EQ(range.RangeEnd, c.rangeEnd);
  EXPECT_EQ(chip.MemSizeKB, c.memSizeKB);
  EXPECT_EQ(range.DataSize, c.dataSize);
  // A file that was not read must not be followed by checksum lines, which would describe an image
  // that is not there. The buffer is not compared in that case.
  if (!c.read) {
    EXPECT_FALSE(std::any_of(reporter.events.begin(), reporter.events.end(), [](const auto& e) {
      return e.find("Check Sum") != std::string::npos;
    }));
    return;
  }
  // The range holds exactly the expected bytes, and the checksums describe them.
  std::vector<std::uint8_t> expected(c.rangeEnd + 1, 0x00);
  // The copy has no bounds check, so the bytes that a case lists must lie within its rangeEnd.
  // Data past the chip is left out of the table for that reason: HexPastTheChip lists the region
  // at 0 but not the one at 0x3000.
  for (const auto& [address, bytes] : c.image) {
    std::copy(bytes.begin(), bytes.end(), expected.begin() + address);
  }
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image->AppBuffer.begin()));
  const auto sum = static_cast<std::uint16_t>(
      image::GetBinaryCheckSum(expected, 0, static_cast<std::uint32_t>(expected.size() - 1)));
  const auto crc = static_cast<std::uint16_t>(
      image::GetTarnexCheckSum(expected, 0, static_cast<std::uint32_t>(expected.size() - 1)));
  // The checksums are worked out from the expected bytes, not from AppBuffer, so a wrong buffer
  // cannot confirm its own sums.
  EXPECT_EQ(image->ImageSum, static_cast<std::uint16_t>(-sum));
  EXPECT_EQ(image->ImageCrc, crc);
  char acc[64], crcLine[64];
  std::snprintf(acc, sizeof acc, "line: Buffer Data ACC Check Sum = 0x%04X",
                unsigned{image->ImageSum});
  std::snprintf(crcLine, sizeof crcLine, "line: Buffer Data CRC Check Sum = 0x%04X", unsigned{crc});
  EXPECT_TRUE(reporter.Has(acc));
  EXPECT_TRUE(reporter.Has(crcLine));
}

INSTANTIATE_TEST_SUITE_P(Cases, AppImageLoads, testing::ValuesIn(LoadCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// A file named as binary whose text is records is not taken for bytes unless asked to; the
// whole file decides, not its first byte.
struct RecordTextCase {
  const char* label;
  const char* name;
  std::string content;
  RecordTextTake take;
  ImageLoad::Kind kind;
  std::string box;  // "" none; else a part of the one box, "{file}" for the path
  int loaded;       // ImageLoaded
};

// The same hook as for LoadCase: it prints the label instead of the raw bytes of the struct.
void PrintTo(const RecordTextCase& c, std::ostream* os) {
  *os << c.label;
}

std::vector<RecordTextCase> RecordTextCases() {
  using image::testing_records::IntelEof;
  using image::testing_records::IntelRecord;
  using image::testing_records::SRecord;
  // CR LF line ends are used here and plain LF in the S-record text, so both have to be recognised
  // as record text.
  const std::string hex = IntelRecord(0, 0, {1, 2, 3, 4}) + "\r\n" + IntelEof() + "\r\n";
  const std::string s19 = SRecord(0, 0, 2, {'h'}) + "\n" + SRecord(1, 0, 2, {1, 2, 3}) + "\n" +
                          SRecord(9, 0, 2, {}) + "\n";
  // The second record's checksum is one off.
  std::string damaged =
      IntelRecord(0, 0, {1, 2}) + "\n" + IntelRecord(0, 2, {3, 4}) + "\n" + IntelEof() + "\n";
  // The inner find gives the first line end, the outer one the second. The character before it is
  // the last checksum digit of record 2.
  const std::size_t secondEnd = damaged.find('\n', damaged.find('\n') + 1);
  char& lastDigit = damaged[secondEnd - 1];
  // The digit becomes '1' if it was '0' and '0' otherwise, so it is sure to change. The reference
  // edits the text in place.
  lastDigit = lastDigit == '0' ? '1' : '0';
  const std::string refused = "\"{file}\" is named as a binary file but holds ";
  const RecordTextTake ask = RecordTextTake::kAsk, refuse = RecordTextTake::kRefuse,
                       bytes = RecordTextTake::kAsBytes;
  // Record text is held back when the whole file is of one kind. One zero byte after good records,
  // hex followed by S-records, or blank lines alone make it a plain binary. A damaged checksum
  // still counts as record text, and the box then names the faulty line. The string that starts
  // with a colon has an explicit length because it contains zero bytes.
  return {
      {"HexRefused", "app.bin", hex, refuse, ImageLoad::kNotLoaded,
       refused +
           "Intel HEX text; name it .hex, .ihx or .ihex to read it as Intel HEX. Load anyway.",
       0},
      {"S19Refused", "app.BIN", s19, refuse, ImageLoad::kNotLoaded,
       refused + "Motorola S-record text; name it .s19", 0},
      {"HexAsked", "app.bin", hex, ask, ImageLoad::kRecordText, "", 0},
      {"NoExtensionAsked", "firmware", s19, ask, ImageLoad::kRecordText, "", 0},
      {"HexAsBytes", "app.bin", hex, bytes, ImageLoad::kLoaded, "", 1},
      {"DamagedHexRefusedWithItsFault", "app.bin", damaged, refuse, ImageLoad::kNotLoaded,
       refused + "Intel HEX text (app.bin:2: ", 0},
      {"BinaryStartingWithColon", "app.bin", std::string(":\x10\x00\x00\x00\xFF\x01", 7), refuse,
       ImageLoad::kLoaded, "", 1},
      {"TextStartingWithS", "app.bin", "Setup 1.0\nS1 is the first step\n", refuse,
       ImageLoad::kLoaded, "", 1},
      {"HexDigitsThenBinary", "app.bin", hex + std::string(1, '\0') + "\x01", refuse,
       ImageLoad::kLoaded, "", 1},
      {"HexAndS19Mixed", "app.bin", hex + s19, refuse, ImageLoad::kLoaded, "", 1},
      {"EmptyIsNoDataNotRecords", "e.bin", "", refuse, ImageLoad::kNotLoaded,
       "{file}: holds no data", 0},
      {"BlankLinesOnly", "b.bin", "\r\n\n", refuse, ImageLoad::kLoaded, "", 1},
  };
}

class RecordTextInABinary : public AppImageTest,
                            public testing::WithParamInterface<RecordTextCase> {};

TEST_P(RecordTextInABinary, IsTakenAsTheRuleSays) {
  const RecordTextCase& c = GetParam();
  Select(0, "MT5725xx");
  const auto file = dir / c.name;
  WriteFile(file, c.content);
  // The second field of the rule is advice added to the end of a refusal, which is why HexRefused
  // expects "Load anyway." at the end of its box.
  Load(file, {c.take, "Load anyway."});
  EXPECT_EQ(last.kind, c.kind);
  EXPECT_EQ(image->ImageLoaded, c.loaded);
  const std::vector<std::string> boxes = reporter.Boxes();
  if (c.box.empty()) {
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(boxes.empty()) << boxes.front();
  } else {
    std::string part = c.box;
    // Replaces the first placeholder and nothing more. A non-empty box must contain "{file}", or
    // replace throws because find returned npos.
    part.replace(part.find("{file}"), 6, file.string());
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_NE(boxes[0].find(part), std::string::npos) << boxes[0];
  }
  if (c.kind == ImageLoad::kRecordText) {
    // The caller asks with the same words a refusal would have.
    EXPECT_EQ(last.recordText.rfind("\"" + file.string() + "\" is named as a binary file", 0), 0U)
        << last.recordText;
    // When the caller is to ask the operator, the load must not have logged a failure yet, since
    // the answer may still be yes.
    EXPECT_FALSE(reporter.Has("line: Load Firmware file failed: " + last.recordText));
  }
  if (c.kind == ImageLoad::kLoaded) {
    // Taken as bytes: the buffer holds the file as it is.
    EXPECT_TRUE(
        std::equal(c.content.begin(), c.content.end(), image->AppBuffer.begin(),
                   [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
  }
  const bool warned = std::any_of(reporter.events.begin(), reporter.events.end(), [](auto& e) {
    return e.find("but is loaded as binary") != std::string::npos;
  });
  // The warning is tied to kAsBytes, so a row with that value must hold record text. A plain
  // binary loaded the same way gives no warning, as the full event list of File5001BytesOnMT5715
  // shows.
  EXPECT_EQ(warned, c.take == RecordTextTake::kAsBytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordTextInABinary, testing::ValuesIn(RecordTextCases()),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(AppImageTest, SaveWritesTheRangeOrSaysThereIsNothing) {
  // Counts how often a path was asked for: with nothing loaded, the save must report that before
  // it asks.
  int asked = 0;
  const auto file = dir / "out.bin";
  auto choose = [&]() -> std::optional<std::filesystem::path> {
    ++asked;
    return file;
  };
  SaveAppImage(*image, range, reporter, choose);
  EXPECT_EQ(reporter.Boxes(), std::vector<std::string>{"No Data need to be Saved!"});
  EXPECT_EQ(asked, 0);

  Select(0, "MT5715xx");
  ASSERT_TRUE(Load(Write("a.bin", NonZero(5001))));
  reporter.events.clear();
  // An empty choice, as from a cancelled dialog, gives the same message as having no data.
  SaveAppImage(*image, range, reporter, [] { return std::optional<std::filesystem::path>(); });
  EXPECT_EQ(reporter.Boxes(), std::vector<std::string>{"No Data need to be Saved!"});

  reporter.events.clear();
  SaveAppImage(*image, range, reporter, choose);
  EXPECT_EQ(reporter.Boxes(),
            std::vector<std::string>{"File " + Quoted(file) + " has been saved!"});
  const auto saved = ReadFile(file);
  // The whole range is written, not just the data: 5001 bytes were loaded, but RangeEnd 0x1FFF
  // makes a file of 0x2000 bytes with zeros at the end.
  ASSERT_EQ(saved.size(), 0x2000u);
  EXPECT_TRUE(std::equal(saved.begin(), saved.end(), image->AppBuffer.begin()));

  reporter.events.clear();
  // The directory "none" does not exist, so the file cannot be created and the box must give the
  // system's reason.
  const auto bad = dir / "none" / "out.bin";
  SaveAppImage(*image, range, reporter, [&] { return std::optional(bad); });
  EXPECT_EQ(
      reporter.Boxes(),
      std::vector<std::string>{bad.string() + ": cannot create file (No such file or directory)"});
}

}  // namespace
}  // namespace velmir::gang

namespace velmir::gang {
namespace {

// A job keeps the buffer a load left, up to its last non-zero byte; loading those bytes again
// must leave the image, the range and the checksums exactly as the file did.
struct BytesCase {
  const char* label;
  std::size_t series;
  const char* chip;
  const char* file;
  std::string content;
};

class AppImageFromBytes : public AppImageTest, public testing::WithParamInterface<BytesCase> {};

// Loads the file, keeps the results, then loads the trimmed bytes into new objects and compares.
// The first image is copied before the pointer is replaced, as the old one is destroyed then.
TEST_P(AppImageFromBytes, MatchesTheFileItCameFrom) {
  const BytesCase& c = GetParam();
  Select(c.series, c.chip);
  const auto file = dir / c.file;
  WriteFile(file, c.content);
  ASSERT_TRUE(Load(file));
  const AppImage fromFile = *image;
  const RangeFields rangeOfFile = range;
  const TChipParams chipOfFile = chip;
  std::size_t end = kAppBufferSize;
  while (end > 0 && fromFile.AppBuffer[end - 1] == 0x00) --end;
  // Starts at address 0, so gaps below the data are kept as zeros. For {1, 2, 0, 3} at 0x0300 this
  // gives 0x304 bytes, the inner zero included.
  const std::vector<std::uint8_t> kept(fromFile.AppBuffer.begin(),
                                       fromFile.AppBuffer.begin() + end);

  image = std::make_unique<AppImage>();
  // A load changes chip and range as well. Fresh ones make sure that the values compared below
  // come from the second load and are not left over from the first.
  chip = TChipParams{};
  range = RangeFields{};
  Select(c.series, c.chip);
  ASSERT_EQ(LoadAppImageBytes(*image, chip, range, reporter, "job image", kept),
            ImageLoad::kLoaded);
  EXPECT_EQ(image->AppBuffer, fromFile.AppBuffer);
  EXPECT_EQ(image->ImageLoaded, fromFile.ImageLoaded);
  EXPECT_EQ(image->ImageSum, fromFile.ImageSum);
  EXPECT_EQ(image->ImageCrc, fromFile.ImageCrc);
  EXPECT_EQ(image->MtSum, fromFile.MtSum);
  EXPECT_EQ(range.RangeEnd, rangeOfFile.RangeEnd);
  EXPECT_EQ(range.DataSize, rangeOfFile.DataSize);
  EXPECT_EQ(range.EndAddr16, rangeOfFile.EndAddr16);
  EXPECT_EQ(chip.MemSizeKB, chipOfFile.MemSizeKB);
}

// One data record and the end record. The 16-bit address is enough because the cases stay below 64
// KB.
std::string HexAt(std::uint16_t address, std::vector<std::uint8_t> bytes) {
  using namespace image::testing_records;
  return IntelRecord(0, address, bytes) + "\n" + IntelEof() + "\n";
}

// The cases cover what trimming could lose: a gap before the data, a zero inside it, and zeros at
// the end. {7, 0, 0} at 0x1000 is kept as 0x1001 bytes, and the last binary drops its 3 closing
// zeros.
INSTANTIATE_TEST_SUITE_P(
    Loads, AppImageFromBytes,
    testing::Values(
        BytesCase{"BinaryOnMT5725", 0, "MT5725xx", "a.bin", std::string(5001, '\x5A')},
        BytesCase{"HexWithAGapOnMT5715", 0, "MT5715xx", "a.hex", HexAt(0x0300, {1, 2, 0, 3})},
        BytesCase{"HexEndingInZerosOnMT5725", 0, "MT5725xx", "a.hex", HexAt(0x1000, {7, 0, 0})},
        BytesCase{"BinaryOnMT5815", 1, "MT5815xx", "a.bin",
                  std::string(0x2345, '\x01') + std::string(3, '\0')}),
    [](const testing::TestParamInfo<BytesCase>& info) { return info.param.label; });

// Bytes follow the same rules as a file: 8097 bytes count as read but leave ImageLoaded 0, while
// 16 zero bytes hold no data and are not loaded at all.
TEST_F(AppImageTest, BytesLargerThanTheChipAreRefusedAsAFileIs) {
  Select(0, "MT5715xx");
  EXPECT_EQ(LoadAppImageBytes(*image, chip, range, reporter, "job image", NonZero(8097)),
            ImageLoad::kLoaded);
  EXPECT_EQ(image->ImageLoaded, 0);
  EXPECT_EQ(LoadAppImageBytes(*image, chip, range, reporter, "job image",
                              std::vector<std::uint8_t>(16, 0)),
            ImageLoad::kNotLoaded);
}

}  // namespace
}  // namespace velmir::gang
