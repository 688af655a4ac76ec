#include "gang/app_image.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gang/hex_rows.h"
#include "image/checksum.h"
#include "recording_reporter.h"
#include "tests/image/record_text.h"
#include "tests/image/temp_dir.h"

namespace velmir::gang {
namespace {

using image::testing_files::ReadFile;
using image::testing_files::TempDir;
using image::testing_files::WriteFile;

std::vector<std::uint8_t> NonZero(std::size_t n, std::uint8_t seed = 1) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i)
    bytes[i] = static_cast<std::uint8_t>(1 + (seed + i * 13) % 255);
  return bytes;
}

class AppImageTest : public testing::Test {
 protected:
  void Select(std::size_t series, const char* name) {
    ConfirmChip(chip, series, name);
    ApplyChipRange(chip, range);
  }
  std::filesystem::path Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const auto file = dir / name;
    WriteFile(file, bytes);
    return file;
  }
  bool Load(const std::filesystem::path& file) {
    reporter.events.clear();
    return LoadAppImage(*image, chip, range, reporter, file);
  }
  std::string Quoted(const std::filesystem::path& file) { return "\"" + file.string() + "\""; }

  std::unique_ptr<AppImage> image = std::make_unique<AppImage>();
  TChipParams chip;
  RangeFields range;
  RecordingReporter reporter;
  TempDir dir;
};

TEST_F(AppImageTest, StartsAllFFAndZeroFillsBeforeALoad) {
  EXPECT_TRUE(std::all_of(image->AppBuffer.begin(), image->AppBuffer.end(),
                          [](std::uint8_t b) { return b == 0xFF; }));
  Select(0, "MT5725xx");
  ASSERT_TRUE(Load(Write("a.bin", NonZero(10))));
  EXPECT_EQ(image->AppBuffer[10], 0x00);
  EXPECT_EQ(image->AppBuffer.back(), 0x00);
}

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
  EXPECT_EQ(image->MtSum, x);
  const auto sum =
      static_cast<std::uint16_t>(image::GetBinaryCheckSum(image->AppBuffer, 0, 0x1FFF));
  EXPECT_EQ(image->ImageSum, static_cast<std::uint16_t>(-sum));
  EXPECT_EQ(image->ImageCrc, image::GetTarnexCheckSum(image->AppBuffer, 0, 0x1FFF));

  char mt[64], acc[64], crc[64];
  std::snprintf(mt, sizeof mt, "line: Loaded Firmware Data MT Sum is 0x%02X.", x);
  std::snprintf(acc, sizeof acc, "line: Buffer Data ACC Check Sum = 0x%04X", image->ImageSum);
  std::snprintf(crc, sizeof crc, "line: Buffer Data CRC Check Sum = 0x%04X", image->ImageCrc);
  EXPECT_EQ(reporter.events, (std::vector<std::string>{
                                 "empty", "line: Load Firmware file of " + Quoted(file) + "!",
                                 "line: Loaded Firmware Data Size is 5004Bytes.", mt, acc, crc}));
}

TEST_F(AppImageTest, File8097BytesOnMT5715IsRefusedAndCut) {
  Select(0, "MT5715xx");
  ASSERT_TRUE(Load(Write("a.bin", NonZero(8097))));
  EXPECT_EQ(reporter.Boxes(),
            (std::vector<std::string>{"Data size is out of Chip, Please Check......!",
                                      "File size is out of Chip, Please Check......!"}));
  EXPECT_TRUE(reporter.Has("line: File size is out of Chip, Please Check......!"));
  EXPECT_TRUE(reporter.Has("line: Loaded Firmware Data Size is 8096Bytes."));
  EXPECT_EQ(image->ImageLoaded, 0);
  EXPECT_EQ(image->LoadEnd, 8095u);
  EXPECT_EQ(range.DataSize, 8096);
  EXPECT_EQ(range.RangeEnd, 0x1FFFu);
  EXPECT_EQ(chip.MemSizeKB, 8);
  EXPECT_NE(image->AppBuffer[8095], 0);
  EXPECT_EQ(image->AppBuffer[8096], 0);  // the file's last byte is cleared
}

TEST_F(AppImageTest, ExactlyTheLimitFits) {
  Select(0, "MT5715xx");
  ASSERT_TRUE(Load(Write("a.bin", NonZero(8096))));
  EXPECT_TRUE(reporter.Boxes().empty());
  EXPECT_EQ(image->ImageLoaded, 1);
  EXPECT_EQ(range.DataSize, 8096);
}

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

TEST_F(AppImageTest, SixKAfterThreeKMeasuresOnlyUpToFourK) {
  Select(0, "MT5715xx");
  ASSERT_TRUE(Load(Write("three.bin", NonZero(3 * 1024))));
  EXPECT_EQ(range.DataSize, 3072);
  EXPECT_EQ(chip.MemSizeKB, 4);
  ASSERT_TRUE(Load(Write("six.bin", NonZero(6 * 1024))));
  EXPECT_EQ(range.DataSize, 4096);
  EXPECT_EQ(image->LoadEnd, 0xFFFu);
  EXPECT_EQ(range.RangeEnd, 0xFFFu);
  EXPECT_EQ(image->ImageLoaded, 1);
}

TEST_F(AppImageTest, MT5815RangeEndsAtTheFourKBlockOfTheLastByte) {
  Select(1, "MT5815xx");
  std::vector<std::uint8_t> bytes(0x2346, 0x00);
  bytes[0x10] = 1;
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
  EXPECT_TRUE(std::search(reporter.events.begin(), reporter.events.end(), expected.begin(),
                          expected.end()) != reporter.events.end());
}

TEST_F(AppImageTest, EmptyFileByChipSeries) {
  Select(1, "MT5815xx");
  ASSERT_TRUE(Load(Write("empty.bin", {})));
  EXPECT_EQ(image->ImageLoaded, 1);
  EXPECT_EQ(range.RangeEnd, 0xFFFu);
  Select(0, "MT5725xx");
  ASSERT_TRUE(Load(Write("empty.bin", {})));
  EXPECT_EQ(image->ImageLoaded, 0);  // "none" reads as 0xFFFF: too large
}

TEST(AppFileFormat, ByExtensionInAnyCase) {
  EXPECT_EQ(AppFileFormat("a.hex"), ImageFormat::kIntelHex);
  EXPECT_EQ(AppFileFormat("/x/A.HEX"), ImageFormat::kIntelHex);
  EXPECT_EQ(AppFileFormat("a.b.Hex"), ImageFormat::kIntelHex);
  EXPECT_EQ(AppFileFormat(".hex"), ImageFormat::kIntelHex);
  EXPECT_EQ(AppFileFormat("a.s19"), ImageFormat::kSRecord);
  EXPECT_EQ(AppFileFormat("a.S19"), ImageFormat::kSRecord);
  EXPECT_EQ(AppFileFormat("a.txt"), ImageFormat::kBinary);
  EXPECT_EQ(AppFileFormat("a.bin"), ImageFormat::kBinary);
  EXPECT_EQ(AppFileFormat("a.hexx"), ImageFormat::kBinary);
  EXPECT_EQ(AppFileFormat("noext"), ImageFormat::kBinary);
  EXPECT_EQ(AppFileFormat("dir.hex/file"), ImageFormat::kBinary);
}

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
  const char* label;
  const char* name;
  std::string content;
  const char* fault;  // after "<file>"
};

class AppImageBadFile : public AppImageTest, public testing::WithParamInterface<BadFile> {};

TEST_P(AppImageBadFile, IsNotLoadedAsIfGood) {
  const BadFile& c = GetParam();
  Select(0, "MT5725xx");
  ASSERT_TRUE(Load(Write("good.bin", NonZero(100))));
  ASSERT_EQ(image->ImageLoaded, 1);
  const auto file = dir / c.name;
  if (!c.content.empty()) WriteFile(file, c.content);

  EXPECT_FALSE(Load(file));
  const std::string error = file.string() + c.fault;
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

TEST_F(AppImageTest, RefusedLoadBeforeAnyChipKeepsChecksumAndViewInsideTheBuffer) {
  ASSERT_TRUE(Load(Write("a.bin", NonZero(100))));
  EXPECT_EQ(reporter.Boxes().size(), 2u);
  EXPECT_EQ(image->ImageLoaded, 0);
  EXPECT_EQ(image->LoadEnd, 0xFFFFFFFFu);
  EXPECT_EQ(range.RangeEnd, 0xFFFFFFFFu);
  EXPECT_EQ(range.DataSize, 0);
  EXPECT_EQ(range.EndAddr16, 0xFFFF);
  EXPECT_EQ(chip.MemSizeKB, 64);
  EXPECT_EQ(image->AppBuffer[0], 0);  // the 8192 bytes from the limit 0 on are cleared
  // The range is cut to the whole buffer: all zeros now.
  EXPECT_EQ(image->ImageSum, 0);
  EXPECT_EQ(image->ImageCrc, image::GetTarnexCheckSum(image->AppBuffer, 0, 0xFFFFF));
  EXPECT_TRUE(reporter.Has("line: Buffer Data ACC Check Sum = 0x0000"));
  EXPECT_EQ(ImageViewRows(range), 0x10000u);

  // Picking the MT58xxx series and cancelling the dialog leaves that RangeEnd in place.
  ConfirmChip(chip, 1, "MT5815xx");
  std::vector<std::uint8_t> bytes(0x20, 0);
  bytes[0x1F] = 7;
  ASSERT_TRUE(Load(Write("b.bin", bytes)));
  EXPECT_EQ(range.RangeEnd, 0xFFFu);
  EXPECT_EQ(image->ImageLoaded, 1);
}

TEST_F(AppImageTest, SaveWritesTheRangeOrSaysThereIsNothing) {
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
  SaveAppImage(*image, range, reporter, [] { return std::optional<std::filesystem::path>(); });
  EXPECT_EQ(reporter.Boxes(), std::vector<std::string>{"No Data need to be Saved!"});

  reporter.events.clear();
  SaveAppImage(*image, range, reporter, choose);
  EXPECT_EQ(reporter.Boxes(),
            std::vector<std::string>{"File " + Quoted(file) + " has been saved!"});
  const auto saved = ReadFile(file);
  ASSERT_EQ(saved.size(), 0x2000u);
  EXPECT_TRUE(std::equal(saved.begin(), saved.end(), image->AppBuffer.begin()));

  reporter.events.clear();
  const auto bad = dir / "none" / "out.bin";
  SaveAppImage(*image, range, reporter, [&] { return std::optional(bad); });
  EXPECT_EQ(
      reporter.Boxes(),
      std::vector<std::string>{bad.string() + ": cannot create file (No such file or directory)"});
}

}  // namespace
}  // namespace velmir::gang
