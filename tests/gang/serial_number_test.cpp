// Serial numbers on the PC side: the start value's display base, the lines of the gathering
// and the fixed data written into the image.
#include <gtest/gtest.h>

#include <algorithm>

#include "gang/job/gather_settings.h"
#include "gang/job/number_text.h"
#include "gang/job/serial_number.h"
#include "gang_rig.h"
#include "recording_reporter.h"
#include "tests/image/temp_dir.h"

namespace velmir::gang::testing {
namespace {

using image::testing_files::TempDir;
using image::testing_files::WriteFile;

// Decimal texts are signed 32-bit values and hex texts show the same bits in eight digits: -1 and
// 0xFFFFFFFF are one value, and -2147483648 is 0x80000000.
TEST(SnStartDisplayText, SwitchesBaseAndKeepsTheValue) {
  const struct {
    const char* text;
    bool decimal;
    const char* shown;
  } cases[] = {
      {"0x0000000A", true, "10"},
      {"10", false, "0x0000000A"},
      {"0xFFFFFFFF", true, "-1"},
      {"-1", false, "0xFFFFFFFF"},
      {"$ff", true, "255"},
      {"  x1F", false, "0x0000001F"},
      {"0x7FFFFFFF", true, "2147483647"},  // longer than the typing limit, shown whole
      {"-2147483648", false, "0x80000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SnStartDisplayText(c.text, c.decimal), c.shown) << c.text;
  }
  // A text that is no number throws in both directions instead of being shown as 0.
  EXPECT_THROW(SnStartDisplayText("12G", true), NumberTextError);
  EXPECT_THROW(SnStartDisplayText("", false), NumberTextError);
}

TEST(GatherSnSettings, SaysWhatIsSent) {
  FormOptions form;
  // Only the serial number function is switched on. The address 0xFFF0 and the start value 0 in
  // the expected lines are the form's defaults.
  form.sn.CheckBoxSN = true;
  TChipParams chip;
  JobSettings settings;
  RecordingReporter on;
  GatherSettings(form, chip, settings, on);
  EXPECT_EQ(on.events, (std::vector<std::string>{
                           "line: Serial No. function is used : ",
                           "line: SN Address is 0x0000FFF0, Current SN is 0x00000000."}));

  form.sn.SNEdit = "4000000000";  // beyond the decimal range
  // The increment is read before the start value, so 0x10 is already stored as 16 when SNEdit
  // throws, and it is not taken back.
  form.sn.GainEdit = "0x10";
  RecordingReporter bad;
  EXPECT_THROW(GatherSettings(form, chip, settings, bad), NumberTextError);
  EXPECT_EQ(settings.SnIncrement, 0x10) << "fields read before the bad one keep their values";
}

// A chip of 16 KB with an image of 5001 bytes: the range is 0 to 0x1FFF.
class FixedData : public ::testing::Test {
 protected:
  // The order matters: the bootloader file is in the folder before Start gets it, and the chip is
  // chosen before the image is loaded.
  void SetUp() override {
    WriteFile(dir / "MT5725_BootloaderV4.bin", std::vector<std::uint8_t>(100, 0x25));
    rig.Start({}, dir.path().string());
    rig.core().ChooseChip(0, "MT5725xx");
    EXPECT_FALSE(rig.core().CanWriteFixedData()) << "no image, no dialog";
    WriteFile(dir / "app.bin", std::vector<std::uint8_t>(5001, 0x31));
    rig.core().LoadAppImage(dir / "app.bin");
    ASSERT_EQ(rig.core().Image().ImageLoaded, 1);
    ASSERT_EQ(rig.core().Range().RangeEnd, 0x1FFFU);
    // Loading fills the pane and the image view. Both are cleared so that whatever a test finds
    // there comes from its own WriteFixedData call.
    rig.shell.paneLines.clear();
    rig.shell.imageViewRows = 0;
  }
  const AppImage& image() { return rig.core().Image(); }

  TempDir dir;
  Rig rig;
};

TEST_F(FixedData, WrapsInsideTheBufferAndRenewsTheChecksums) {
  ASSERT_TRUE(rig.core().CanWriteFixedData());
  const std::uint16_t sumBefore = image().ImageSum;
  const std::uint8_t mtSumBefore = image().MtSum;

  // 0xFFFFF is the last byte of the buffer, so 'A' goes there and 'B' and 'C' carry on at 0 and 1.
  EXPECT_TRUE(rig.core().WriteFixedData("0xFFFFF", "ABC"));

  EXPECT_EQ(image().AppBuffer[0xFFFFF], 0x41);
  EXPECT_EQ(image().AppBuffer[0], 0x42);
  EXPECT_EQ(image().AppBuffer[1], 0x43);
  EXPECT_EQ(image().AppBuffer[2], 0x31);
  // The checksum falls as the bytes rise. The new 0x42 and 0x43 are taken off and the two old 0x31
  // given back, 35 less in all. The 'A' does not count because 0xFFFFF is outside the range.
  EXPECT_EQ(image().ImageSum, static_cast<std::uint16_t>(sumBefore - 0x42 - 0x43 + 2 * 0x31));
  EXPECT_EQ(image().MtSum, mtSumBefore) << "fixed data does not change MtSum";
  EXPECT_EQ(rig.core().Range().DataSize, 5004);
  // The range of 0x2000 bytes in 0x200 rows makes 16 bytes a row.
  EXPECT_EQ(rig.shell.imageViewRows, 0x200U) << "the view is renewed";
  EXPECT_FALSE(rig.shell.paneLines.empty()) << "the checksum lines again";
  EXPECT_TRUE(rig.shell.boxes.empty());
}

TEST_F(FixedData, OutsideTheRangeChangesNoChecksum) {
  const std::uint16_t sum = image().ImageSum;
  const std::uint16_t crc = image().ImageCrc;
  // The address is above RangeEnd 0x1FFF. The five letters still go into the buffer, at 0xFFF0 to
  // 0xFFF4, but the range does not grow to take them in.
  EXPECT_TRUE(rig.core().WriteFixedData("0xFFF0", "Fixed"));
  EXPECT_EQ(image().AppBuffer[0xFFF0], 'F');
  EXPECT_EQ(image().AppBuffer[0xFFF4], 'd');
  EXPECT_EQ(image().ImageSum, sum);
  EXPECT_EQ(image().ImageCrc, crc);
  EXPECT_EQ(rig.core().Range().RangeEnd, 0x1FFFU);
}

TEST_F(FixedData, EmptyDataOrABadAddressWritesNothing) {
  // A full copy of the image, so that a change anywhere in the buffer is found and not only one at
  // the given address.
  const AppImage before = image();
  EXPECT_FALSE(rig.core().WriteFixedData("0x0", ""));
  ASSERT_EQ(rig.shell.boxes.size(), 1U);
  EXPECT_EQ(rig.shell.boxes[0].kind, BoxKind::kPlain);
  EXPECT_EQ(rig.shell.boxes[0].text, "请输入有效的序列号数据!");

  // True does not mean that data was written: a bad address returns true as well, and only the
  // error box tells of it. Empty data returns false.
  EXPECT_TRUE(rig.core().WriteFixedData("0xG0", "ABC"));
  ASSERT_EQ(rig.shell.boxes.size(), 2U);
  EXPECT_EQ(rig.shell.boxes[1].kind, BoxKind::kError);
  EXPECT_EQ(rig.shell.boxes[1].text, "'0xG0' is not a valid integer value");
  // Compared inside EXPECT_TRUE so that a failure does not print the buffers.
  EXPECT_TRUE(before.AppBuffer == image().AppBuffer);
  EXPECT_EQ(rig.shell.imageViewRows, 0U);
}

}  // namespace
}  // namespace velmir::gang::testing
