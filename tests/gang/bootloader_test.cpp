/*
 * Checks how a bootloader gets into its 4096-byte buffer, from a file or from bytes in memory, and
 * what a new chip name does with it. A test writes a small file into a temporary folder, loads it
 * for one bootloader row, then compares buffer, size, checksums and the texts the reporter
 * recorded. One Bootloader lives through a whole test, so a second load also shows what it keeps
 * or drops of the first. The chip tests start one step earlier: they confirm a chip, then let the
 * change handler choose the row, drop the image and set the range.
 */
#include "gang/chips/bootloader.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gang/chips/app_image.h"
#include "gang/chips/chip_choice.h"
#include "gang/chips/hex_rows.h"
#include "image/checksum.h"
#include "recording_reporter.h"
#include "tests/image/temp_dir.h"

namespace velmir::gang {
namespace {

using image::testing_files::ReadFile;
using image::testing_files::TempDir;
using image::testing_files::WriteFile;

// Values run from 1 to 251 and start again: index 250 gives 251, index 251 gives 1. No byte is 0,
// so the last non-zero byte sits at index n - 1, and since 251 does not divide 256, data moved by
// a 256-byte block no longer compares equal.
std::vector<std::uint8_t> NonZero(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(1 + i % 251);
  return bytes;
}

// googletest builds a new fixture for each test, so the folder starts empty and the bootloader
// starts at its defaults.
class BootloaderTest : public testing::Test {
 protected:
  // A second Put for the same row replaces the file. The path is returned because the loader's
  // messages quote it in full.
  std::filesystem::path Put(BootloaderRow row, const std::vector<std::uint8_t>& bytes) {
    const auto file = dir / std::string(BootloaderFileFor(row).fileName);
    WriteFile(file, bytes);
    return file;
  }
  // Drops the earlier events but not the bootloader, so checks on the reporter see this load alone
  // while checks on boot can find leftovers of the load before.
  bool LoadRow(BootloaderRow row) {
    reporter.events.clear();
    return LoadBootloader(boot, row, dir.path(), reporter);
  }

  Bootloader boot;
  RecordingReporter reporter;
  TempDir dir;
};

// bootSize is fileSize rounded up to a multiple of 4, at most 4096. viewRows matches bootSize / 16
// + 1 in whole numbers: 2052 gives 128 + 1 = 129, and 4096 gives 257.
struct SizeCase {
  std::size_t fileSize;
  std::uint16_t bootSize;
  std::uint32_t viewRows;
};

class BootloaderSize : public BootloaderTest, public testing::WithParamInterface<SizeCase> {};

TEST_P(BootloaderSize, RoundsUpToTheWordAndCapsAt4096) {
  const SizeCase& c = GetParam();
  const auto file = Put(BootloaderRow::kMT5725, NonZero(c.fileSize));
  ASSERT_TRUE(LoadRow(BootloaderRow::kMT5725));
  EXPECT_EQ(boot.BootLoaded, 1);
  EXPECT_EQ(boot.BootSize, c.bootSize);
  EXPECT_EQ(BootViewRows(boot.BootSize), c.viewRows);
  const std::size_t loaded = std::min<std::size_t>(c.fileSize, 4096);
  const auto bytes = NonZero(loaded);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), boot.BootBuffer.begin()));
  // The buffer must be zero behind the data, which includes the bytes that round the size up. For
  // the 5000-byte file, loaded is 4096 and this range is empty, so the check passes without
  // looking at a byte.
  EXPECT_TRUE(std::all_of(boot.BootBuffer.begin() + loaded, boot.BootBuffer.end(),
                          [](std::uint8_t b) { return b == 0; }));
  // The checksums take the index of the last byte, hence the - 1, and cover the rounded size.
  // Padding zeros leave the plain sum alone but belong to the range the CRC runs over.
  EXPECT_EQ(boot.BootSum, static_cast<std::uint16_t>(
                              image::GetBinaryCheckSum(boot.BootBuffer, 0, c.bootSize - 1u)));
  EXPECT_EQ(boot.BootCrc, image::GetTarnexCheckSum(boot.BootBuffer, 0, c.bootSize - 1u));

  char size[64], acc[80], crc[64];
  std::snprintf(size, sizeof size, "line: Loaded Bootload Data size is %u Bytes.",
                unsigned{c.bootSize});
  // The second number is the 16-bit two's complement of the sum, so both add up to 0 in 16 bits:
  // 0x1234 goes with 0xEDCC. The negation happens in int, so the cast back is needed.
  std::snprintf(acc, sizeof acc, "line: Bootloader Data ACC Check Sum = 0x%04X/0x%04X",
                unsigned{boot.BootSum}, unsigned(static_cast<std::uint16_t>(-boot.BootSum)));
  std::snprintf(crc, sizeof crc, "line: Bootloader Data CRC Check Sum = 0x%04X",
                unsigned{boot.BootCrc});
  // Compares the whole event list, so an extra message or another order fails as well.
  EXPECT_EQ(
      reporter.events,
      (std::vector<std::string>{"empty", "line: Load Bootloader file of \"" + file.string() + "\"!",
                                size, acc, crc}));
}

// 2045 to 2048 all end at 2048, and 2049 is the first to need another word, giving 2052. 5000
// meets the cap, and a single byte still takes a full word.
INSTANTIATE_TEST_SUITE_P(Sizes, BootloaderSize,
                         testing::Values(SizeCase{2048, 2048, 129}, SizeCase{2047, 2048, 129},
                                         SizeCase{2046, 2048, 129}, SizeCase{2045, 2048, 129},
                                         SizeCase{2049, 2052, 129}, SizeCase{5000, 4096, 257},
                                         SizeCase{1, 4, 1}));

// The size comes from the last non-zero byte, not from the file length: 10 data bytes in a
// 300-byte file round up to 12.
TEST_F(BootloaderTest, TrailingZerosAreNotPartOfIt) {
  auto bytes = NonZero(10);
  bytes.resize(300, 0);
  Put(BootloaderRow::kMT5705, bytes);
  ASSERT_TRUE(LoadRow(BootloaderRow::kMT5705));
  EXPECT_EQ(boot.BootSize, 12);
}

// A bootloader of size 0 would let Download program chips without one: a file with no byte
// other than 0x00 is refused, for the plain and the reversed loader alike.
TEST_F(BootloaderTest, FileWithoutDataIsRefused) {
  // Three ways to have no data: zeros that fit the buffer, an empty file, and more zeros than the
  // buffer holds.
  const struct {
    BootloaderRow row;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {BootloaderRow::kMT581x, std::vector<std::uint8_t>(100, 0)},
      {BootloaderRow::kMT5725, {}},
      {BootloaderRow::kMT5715, std::vector<std::uint8_t>(5000, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(BootloaderFileFor(c.row).fileName);
    // The good load sets BootLoaded to 1 and a size above 0, so the zeros expected below prove a
    // reset and not just the start values. Its row is none of the rows under test, so the two
    // files do not overwrite each other.
    Put(BootloaderRow::kMT5705, NonZero(100));
    ASSERT_TRUE(LoadRow(BootloaderRow::kMT5705));  // a good one first
    const auto file = Put(c.row, c.bytes);
    EXPECT_FALSE(LoadRow(c.row));
    EXPECT_EQ(boot.BootLoaded, 0);
    EXPECT_EQ(boot.BootSize, 0);
    const std::string error = file.string() + ": holds no data (no byte other than 0x00)";
    EXPECT_EQ(reporter.Boxes(), std::vector<std::string>{error});
    EXPECT_TRUE(reporter.Has("line: Load Bootloader file failed: " + error));
    EXPECT_FALSE(reporter.Has("line: Loaded Bootload Data size is 0 Bytes."));
  }
}

// What the checksums of an empty bootloader are, should anything ask for them.
TEST_F(BootloaderTest, EmptyRangeChecksums) {
  boot.BootSize = 0;
  ShowBootloaderData(boot, reporter);
  EXPECT_EQ(boot.BootSum, 0);
  EXPECT_EQ(boot.BootCrc, 0xFFFF);
  EXPECT_TRUE(reporter.Has("line: Bootloader Data ACC Check Sum = 0x0000/0x0000"));
  EXPECT_TRUE(reporter.Has("line: Bootloader Data CRC Check Sum = 0xFFFF"));
  EXPECT_EQ(BootViewRows(boot.BootSize), 1u);
}

// Five bytes 01 02 03 00 00 have their last non-zero byte at index 2, so three bytes are turned
// round to 03 02 01 and one zero fills the word, giving size 4.
TEST_F(BootloaderTest, MT5715FileIsReversedUpToItsLastNonZeroByte) {
  Put(BootloaderRow::kMT5715, {0x01, 0x02, 0x03, 0x00, 0x00});
  ASSERT_TRUE(LoadRow(BootloaderRow::kMT5715));
  EXPECT_EQ(boot.BootSize, 4);
  EXPECT_EQ(boot.BootBuffer[0], 0x03);
  EXPECT_EQ(boot.BootBuffer[1], 0x02);
  EXPECT_EQ(boot.BootBuffer[2], 0x01);
  EXPECT_EQ(boot.BootBuffer[3], 0x00);

  // A longer file: its last non-zero byte leads, its first byte ends the bootloader.
  auto bytes = NonZero(1000);
  // A marker for the far end: after the reversal it must be at index 999. The 500 zeros added next
  // must not shift it.
  bytes[0] = 0xAA;
  bytes.resize(1500, 0);
  Put(BootloaderRow::kMT5715, bytes);
  ASSERT_TRUE(LoadRow(BootloaderRow::kMT5715));
  // bytes[999] is 1 + 999 % 251 = 247.
  EXPECT_EQ(boot.BootBuffer[0], bytes[999]);
  EXPECT_EQ(boot.BootBuffer[999], 0xAA);
  EXPECT_EQ(boot.BootSize, 1000);
  EXPECT_TRUE(std::all_of(boot.BootBuffer.begin() + 1000, boot.BootBuffer.end(),
                          [](std::uint8_t b) { return b == 0; }));
}

// A missing file gives exactly one box and no pane line. Two of the expected names differ only in
// the case of one letter, BootLoader against Bootloader, so the spelling in this table matters.
TEST_F(BootloaderTest, MissingFilesNameThemselvesAndLeaveTheStateAlone) {
  const struct {
    BootloaderRow row;
    const char* message;
  } cases[] = {
      {BootloaderRow::kMT5715, "Error: File \"MT5715_BootloaderV3.bin\" not found!"},
      {BootloaderRow::kMT5725, "Error: File \"MT5725_BootloaderV4.bin\" not found!"},
      {BootloaderRow::kMT5705, "Error: File \"MT5705_BootLoaderV1.bin\" not found!"},
      {BootloaderRow::kMT5727, "Error: File \"MT5728_BootLoaderV0.bin\" not found!"},
      {BootloaderRow::kMT5728, "Error: File \"MT5728_BootloaderV0.bin\" not found!"},
      {BootloaderRow::kMT581x, "Error: File \"MT581x_BootloaderV1.bin\" not found!"},
  };
  // A marker that is neither the zero of a fresh buffer nor written by a load, so clearing the
  // buffer before finding the file missing would show.
  boot.BootBuffer[0] = 0x42;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_FALSE(LoadRow(c.row));
    EXPECT_EQ(reporter.events, std::vector<std::string>{std::string("box: ") + c.message});
    EXPECT_EQ(boot.BootLoaded, 0);
    EXPECT_EQ(boot.BootSize, 0x1000);
    EXPECT_EQ(boot.BootBuffer[0], 0x42);
  }
}

TEST_F(BootloaderTest, UnreadableFileIsNotTakenAsGood) {
  // A folder under the file's name exists but cannot be read as a file.
  std::filesystem::create_directory(dir / "MT5725_BootloaderV4.bin");
  EXPECT_FALSE(LoadRow(BootloaderRow::kMT5725));
  EXPECT_EQ(boot.BootLoaded, 0);
  ASSERT_EQ(reporter.Boxes().size(), 1u);
  // Only the file name is looked for, so the wording of the read error is left open.
  EXPECT_NE(reporter.Boxes()[0].find("MT5725_BootloaderV4.bin"), std::string::npos);
}

TEST_F(BootloaderTest, SaveWritesAll4096BytesAndNothingOnCancel) {
  Put(BootloaderRow::kMT5725, NonZero(100));
  ASSERT_TRUE(LoadRow(BootloaderRow::kMT5725));
  reporter.events.clear();
  // An empty optional stands for a cancelled dialog: no box and no line may follow.
  SaveBootloadFile(boot, reporter, std::nullopt);
  EXPECT_TRUE(reporter.events.empty());
  const auto file = dir / "boot_out.bin";
  SaveBootloadFile(boot, reporter, file);
  EXPECT_EQ(reporter.Boxes(),
            std::vector<std::string>{"File \"" + file.string() + "\" has been saved!"});
  const auto saved = ReadFile(file);
  // Only 100 bytes were loaded, yet the file takes the full buffer with its zero tail, not
  // BootSize bytes.
  ASSERT_EQ(saved.size(), 4096u);
  EXPECT_TRUE(std::equal(saved.begin(), saved.end(), boot.BootBuffer.begin()));
}

// The main window's reaction to a new chip name.
class ChipChangeTest : public BootloaderTest {
 protected:
  // ConfirmChip has to run first, as it sets the chip fields the change handler works from. Events
  // are cleared between the two, so the tests see the handler's own messages. Chip, range and
  // bootloader carry over from one call to the next.
  ChipChangeView Choose(std::size_t series, const char* name) {
    ConfirmChip(chip, series, name);
    reporter.events.clear();
    return ChipNameChanged(chip, range, *image, boot, dir.path(), reporter);
  }
  std::unique_ptr<AppImage> image = std::make_unique<AppImage>();
  TChipParams chip;
  RangeFields range;
};

TEST_F(ChipChangeTest, DefaultChoiceMT5715) {
  Put(BootloaderRow::kMT5715, {0x01, 0x02, 0x03});
  // Set by hand, so the 0 expected below shows that a new chip drops the loaded image.
  image->ImageLoaded = 1;
  const ChipChangeView view = Choose(0, "MT5715xx");
  EXPECT_EQ(image->ImageLoaded, 0);
  EXPECT_EQ(boot.BootLoaded, 1);
  EXPECT_EQ(boot.BootBuffer[0], 0x03);  // the reversed loader ran
  EXPECT_EQ(view.devAddrText, "0xAC");
  EXPECT_FALSE(view.showHvp);
  EXPECT_FALSE(view.showOscOut);
  EXPECT_EQ(view.clockIndex, 2);
  EXPECT_EQ(view.voltIndex, 1);
  EXPECT_TRUE(view.showBootPage);
  EXPECT_EQ(view.bootViewRows, 1u);
  ASSERT_GE(reporter.events.size(), 2u);
  EXPECT_EQ(reporter.events[0], "line: Chip \"MT5715xx\" is Selected!");
  EXPECT_EQ(reporter.events[1], "line: Chip Memory Size is 8KB.");
  // 8 KB is 0x2000 bytes, and the range names its last address, 0x1FFF.
  EXPECT_EQ(range.RangeEnd, 0x1FFFu);
}

TEST_F(ChipChangeTest, CheckBoxesAndBootloaderFilePerChip) {
  const auto file5728 = Put(BootloaderRow::kMT5727, NonZero(64));
  const auto file5725 = Put(BootloaderRow::kMT5725, NonZero(32));
  Put(BootloaderRow::kMT581x, NonZero(16));
  const struct {
    std::size_t series;
    const char* name;
    bool hvp, osc;
    const char* devAddr;
    std::string file;  // "" for the MT58xxx file
  } cases[] = {
      {0, "MT5727xx", true, false, "0x56", file5728.string()},
      {0, "MT5728xx", true, false, "0x56", file5728.string()},
      {0, "MT5724xx", true, false, "0x56", file5728.string()},
      {0, "MT5725xx", false, false, "0x56", file5725.string()},
      {0, "MT5721xx", false, false, "0x56", file5725.string()},
      {1, "MT5815xx", false, true, "0x58", (dir / "MT581x_BootloaderV1.bin").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChipChangeView view = Choose(c.series, c.name);
    EXPECT_EQ(view.showHvp, c.hvp);
    EXPECT_EQ(view.showOscOut, c.osc);
    EXPECT_EQ(view.devAddrText, c.devAddr);
    EXPECT_TRUE(reporter.Has("line: Load Bootloader file of \"" + c.file + "\"!"));
    EXPECT_EQ(boot.BootLoaded, 1);
  }
  // These hold for the last case, the 64 KB chip, so that case must stay last: 64 * 1024 = 0x10000
  // becomes 0 in the 16-bit size, while the end, 0xFFFF, still fits.
  EXPECT_EQ(range.DataSize, 0);
  EXPECT_EQ(range.EndAddr16, 0xFFFF);
  EXPECT_EQ(range.RangeEnd, 0xFFFFu);
}

// The first chip leaves a loaded bootloader behind. It must not count as loaded for the second
// chip, whose file is missing.
TEST_F(ChipChangeTest, MissingBootloaderLeavesItUnloaded) {
  Put(BootloaderRow::kMT5725, NonZero(32));
  Choose(0, "MT5725xx");
  ASSERT_EQ(boot.BootLoaded, 1);
  const ChipChangeView view = Choose(0, "MT5705xx");
  EXPECT_EQ(boot.BootLoaded, 0);
  // BootViewRows gives 1 even for size 0, so 0 rows marks a failed load and not an empty one.
  EXPECT_EQ(view.bootViewRows, 0u);
  EXPECT_EQ(reporter.Boxes(),
            std::vector<std::string>{"Error: File \"MT5705_BootLoaderV1.bin\" not found!"});
  EXPECT_EQ(view.devAddrText, "0x50");
}

TEST_F(ChipChangeTest, UnknownNameLoadsTheMT5715File) {
  Put(BootloaderRow::kMT5715, {0x09});
  // Only there to leave its AppSizeLimit, 7968, for the unknown name to keep. Its own bootloader
  // file is missing, which does not matter here.
  Choose(0, "MT5705xx");
  Choose(0, "MT5799xx");
  EXPECT_EQ(chip.AppSizeLimit, 7968);
  EXPECT_TRUE(reporter.Has("line: Load Bootloader file of \"" +
                           (dir / "MT5715_BootloaderV3.bin").string() + "\"!"));
  EXPECT_EQ(boot.BootLoaded, 1);
}

}  // namespace
}  // namespace velmir::gang

namespace velmir::gang {
namespace {

// A job carries the bootloader file's bytes: loading them must give the buffer the file gives,
// the reversed loader's reordering included.
class BootloaderFromBytes : public BootloaderTest,
                            public testing::WithParamInterface<BootloaderRow> {};

TEST_P(BootloaderFromBytes, MatchesTheFile) {
  // 3001 data bytes behind 5 zeros put the last non-zero byte at index 3005, so a plain row has
  // 3006 bytes, rounded up to 3008.
  std::vector<std::uint8_t> bytes = NonZero(3001);
  bytes.insert(bytes.begin(), 5, 0x00);  // the reversed file's leading padding
  bytes.resize(5000, 0x00);              // longer than what is read
  Put(GetParam(), bytes);
  ASSERT_TRUE(LoadRow(GetParam()));
  const Bootloader fromFile = boot;
  // Without this reset, a load from bytes that did nothing would still match the copy.
  boot = Bootloader{};
  ASSERT_TRUE(LoadBootloaderBytes(boot, GetParam(), "job bootloader", bytes, reporter));
  EXPECT_EQ(boot.BootBuffer, fromFile.BootBuffer);
  EXPECT_EQ(boot.BootSize, fromFile.BootSize);
  EXPECT_EQ(boot.BootSum, fromFile.BootSum);
  EXPECT_EQ(boot.BootCrc, fromFile.BootCrc);
  EXPECT_EQ(boot.BootLoaded, 1);
  // Nothing but zeros is refused, as a file of zeros is.
  EXPECT_FALSE(LoadBootloaderBytes(boot, GetParam(), "job bootloader",
                                   std::vector<std::uint8_t>(64, 0), reporter));
  EXPECT_EQ(boot.BootLoaded, 0);
}

// One row goes through the reversed loader and two through the plain one.
INSTANTIATE_TEST_SUITE_P(Rows, BootloaderFromBytes,
                         testing::Values(BootloaderRow::kMT5715, BootloaderRow::kMT5725,
                                         BootloaderRow::kMT581x));

}  // namespace
}  // namespace velmir::gang
