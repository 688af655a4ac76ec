// The requests as built, the settings gathered from the form, and the operator's number texts.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gang/job/gather_settings.h"
#include "gang/job/number_text.h"
#include "gang/job/requests.h"
#include "link/packet.h"
#include "tests/gang/recording_reporter.h"

namespace velmir::gang {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Owns the records that a Job is put together from, so it has to outlive the Job that Ref()
// returns. The image is on the heap because its AppBuffer is too large to keep comfortably on the
// stack.
struct JobRecords {
  JobRecords() {
    for (std::size_t i = 0; i < image->AppBuffer.size(); ++i) {
      // Each byte holds the number of its KB, cut to 8 bits, so a byte found in a request tells
      // which part of the buffer it came from: index 12288 gives 12, index 16383 gives 15.
      image->AppBuffer[i] = static_cast<std::uint8_t>(i / 1024);
    }
    // No byte in the first 16 KB of AppBuffer has this value, so 0xB0 in a request shows that its
    // data came from the bootloader.
    boot.BootBuffer.fill(0xB0);
    chip.MemSizeKB = 16;
  }
  Job Ref() const { return {chip, range, *image, boot, settings, name}; }

  std::unique_ptr<AppImage> image = std::make_unique<AppImage>();
  Bootloader boot;
  TChipParams chip;
  RangeFields range;
  JobSettings settings;
  std::string name = "MT5725xx";
};

// An empty text becomes a single '?', a short one is filled up with zeros, and one of 17 letters
// loses the last and has no closing zero.
TEST(Requests, TextFieldsTakeSixteenBytes) {
  const struct {
    std::string text;
    Bytes field;
  } cases[] = {
      {"", {'?', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"MT5715xx", {'M', 'T', '5', '7', '1', '5', 'x', 'x', 0, 0, 0, 0, 0, 0, 0, 0}},
      {"ABCDEFGHIJKLMNOPQ",
       {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'}},
  };
  for (const auto& c : cases) {
    // Four bytes more than the field, all 0xEE, so that a write past the sixteenth byte shows up
    // in out[16].
    Bytes out(20, 0xEE);
    PutText16(out, c.text);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), c.field) << c.text;
    EXPECT_EQ(out[16], 0xEE) << "nothing past the field";
  }
}

TEST(Requests, TwoDownloadStartsDifferOnlyInTheirFillerAndBothCheck) {
  JobRecords job;
  // Both requests draw from this one generator. The second goes on where the first stopped, which
  // is why their filler differs although the job is the same.
  PseudoRandom random(5);
  Bytes a(link::kDownloadStartLen), b(link::kDownloadStartLen);
  ASSERT_EQ(BuildDownloadStart(a, job.Ref(), random), link::kDownloadStartLen);
  ASSERT_EQ(BuildDownloadStart(b, job.Ref(), random), link::kDownloadStartLen);
  EXPECT_NE(a, b);
  // The loop goes over pointers so that a and b themselves are unscrambled. The comparison of the
  // settings blocks below needs them in that state.
  for (Bytes* p : {&a, &b}) {
    // The check pairs and the fields can only be read after this step.
    link::UnscrambleDownloadStart(*p, 0);
    EXPECT_TRUE(link::DownloadCheckPairOk(*p, link::kDlPair1));
    EXPECT_TRUE(link::DownloadCheckPairOk(*p, link::kDlPair2));
    EXPECT_EQ(Bytes(p->begin() + 8, p->begin() + 12), Bytes({'V', 'M', 'T', 'X'}));
    EXPECT_EQ((*p)[link::kDlChipName], 'M');
    // JobRecords sets no file name, so this is the text a request carries by default: eleven
    // letters and five zeros.
    EXPECT_EQ(Bytes(p->begin() + link::kDlFileName, p->begin() + link::kDlFileName + 16),
              Bytes({'E', 'd', 'i', 't', 'F', 'i', 'l', 'N', 'a', 'm', 'e', 0, 0, 0, 0, 0}));
    for (std::size_t i = link::kDlRandom3; i < link::kDownloadStartLen; ++i) {
      ASSERT_LT((*p)[i], 255) << "filler is 0 to 254";
    }
  }
  // The settings block is the same apart from its random bytes at 4 and 6..9.
  for (std::size_t i = 0; i < link::kSettingsSize; ++i) {
    // These five bytes are drawn anew for each request, so a and b may differ here without an
    // error.
    if (i == 4 || (i >= 6 && i <= 9)) continue;
    EXPECT_EQ(a[link::kDlSettings + i], b[link::kDlSettings + i]) << i;
  }
}

TEST(Requests, BlocksCarryTheirPartOfTheBuffers) {
  JobRecords job;
  PseudoRandom random(1);
  // Two bytes longer than the request, so the length returned below has to be that of the request
  // and not that of the buffer.
  Bytes p(link::kProgramLen + 2);
  ASSERT_EQ(BuildProgramBlock(p, job.Ref(), 12, random), link::kProgramLen);
  EXPECT_EQ(p[0], 0x95);
  EXPECT_EQ(link::GetU16(p, link::kOffParam), 12);
  EXPECT_EQ(link::GetU16(p, link::kOffDataLen), 0x1040);
  // The block number counts KB: 12 starts at 12 * 1024 = 12288. The last byte of the request is
  // 15, so the data reaches into the fourth KB from there.
  EXPECT_EQ(p[link::kProgramBlockOffset], 12);  // AppBuffer byte 12288
  EXPECT_EQ(p[link::kProgramLen - 1], 15);      // AppBuffer byte 16383
  // The settings block starts behind the 8 header bytes; 16 is the MemSizeKB set in JobRecords.
  EXPECT_EQ(p[8 + link::kSetMemSizeKB], 16);

  // Built into the same buffer as the block before. The data byte has to change from 12 to 0xB0,
  // so leftovers of the earlier request would be noticed.
  ASSERT_EQ(BuildProgramBoot(p, job.Ref(), random), link::kProgramLen);
  EXPECT_EQ(link::GetU16(p, link::kOffParam), 0x0025);
  EXPECT_EQ(p[link::kProgramBlockOffset], 0xB0);

  Bytes w(link::kWriteBlockLen);
  ASSERT_EQ(BuildBootBlock(w, job.Ref(), 16), link::kWriteBlockLen);
  EXPECT_EQ(w[0], 0x55);
  EXPECT_EQ(link::GetU16(w, link::kOffParam), 16);
  EXPECT_EQ(w[8], 0xB0);
  ASSERT_EQ(BuildMainBlock(w, job.Ref(), 4), link::kWriteBlockLen);
  // Block 4 starts at byte 4 * 1024 = 4096 of AppBuffer, where the fill value is 4.
  EXPECT_EQ(w[8], 4);

  Bytes c(link::kControlLen);
  // The builder gets nothing but the buffer and the command byte, so the nine bytes behind the
  // command cannot depend on the job.
  ASSERT_EQ(BuildControl(c, 0x8A), link::kControlLen);
  EXPECT_EQ(c, Bytes({0x8A, 'R', 'E', 'S', 'T', 0xA8, 2, 0, 0, 0}));
}

struct GatherCase {
  const char* label;
  // A plain function pointer: the lambdas in the table capture nothing and convert to it. With
  // nullptr the form keeps its defaults.
  void (*set)(FormOptions& form);
  std::size_t offset;  // settings block offset of the field looked at
  std::uint8_t value;
};

class Gather : public ::testing::TestWithParam<GatherCase> {};

// Looks at the result in the settings block, not in JobSettings, so one case covers both the
// reading of the form and the placing of the field in the block.
TEST_P(Gather, SetsTheFieldAsTheFormSays) {
  const GatherCase& c = GetParam();
  FormOptions form;
  if (c.set != nullptr) c.set(form);
  TChipParams chip;
  // The base of settings byte 19. With 7 here the byte is 0x07 with the clock output off, 0x0F
  // with it on, and 0x1F with the high voltage added.
  chip.ParamB19 = 7;
  JobSettings settings;
  RecordingReporter reporter;
  GatherSettings(form, chip, settings, reporter);
  const std::unique_ptr<AppImage> image = std::make_unique<AppImage>();
  Bootloader boot;
  RangeFields range;
  PseudoRandom random(1);
  Bytes block(link::kSettingsSize);
  // The seed has no influence on the outcome: none of the cases looks at the random bytes 4 and 6
  // to 9.
  FillSettingsBlock(block, Job{chip, range, *image, boot, settings, ""}, random);
  EXPECT_EQ(block[c.offset], c.value);
}

// Expected bytes worked out: address 300 is 0x12C and keeps its low byte 0x2C. The settle time is
// divided by 10 and cut, 109 to 10. The chip-in time is divided by 5, 1275 to 255; 1500 would give
// 300 and stops at 255 instead of wrapping to 44. The quantity limit 1000 is 0x3E8, so its first
// byte is 0xE8, and it is sent even when the function is off.
INSTANTIATE_TEST_SUITE_P(
    Fields, Gather,
    ::testing::Values(
        GatherCase{"AddressHex", [](FormOptions& f) { f.EditDevAddr = "0x5A"; }, 58, 0x5A},
        GatherCase{"AddressLowByte", [](FormOptions& f) { f.EditDevAddr = "300"; }, 58, 0x2C},
        GatherCase{"PowerKeptOff", nullptr, 17, 0x00},
        GatherCase{"NotBlankWithPowerOff", [](FormOptions& f) { f.ChkBoxNotBlkErr = true; }, 17,
                   0x10},
        GatherCase{"NotBlankPowerKept",
                   [](FormOptions& f) {
                     // Clearing this box adds 0x80 to byte 17; together with 0x10 for the
                     // not-blank choice that makes 0x90.
                     f.CheckBoxPow = false;
                     f.ChkBoxNotBlkErr = true;
                   },
                   17, 0x90},
        GatherCase{"IgnoreMatch", [](FormOptions& f) { f.ChkBoxIgChip = true; }, 17, 0x04},
        GatherCase{"SettleTime", [](FormOptions& f) { f.SpinEditVddTim = 109; }, 56, 10},
        GatherCase{"PowerDown", [](FormOptions& f) { f.SpinEditPwDnTim = 2000; }, 50, 200},
        GatherCase{"ChipIn", [](FormOptions& f) { f.SpinEditIn = 1275; }, 54, 255},
        GatherCase{"ChipInTooLong", [](FormOptions& f) { f.SpinEditIn = 1500; }, 54, 255},
        GatherCase{"TakeOffTooLong", [](FormOptions& f) { f.SpinEditOut = 2000; }, 55, 255},
        GatherCase{"AutoDetect", [](FormOptions& f) { f.CheckBoxAut = true; }, 5, 0x0F},
        GatherCase{"ClockOutOff", [](FormOptions& f) { f.ChkBoxOscOut = false; }, 19, 0x07},
        GatherCase{"ClockOutOn", nullptr, 19, 0x0F},
        GatherCase{"HighVoltage", [](FormOptions& f) { f.CheckBoxHVP = true; }, 19, 0x1F},
        GatherCase{"Volt33", [](FormOptions& f) { f.RadioGpVolt = 0; }, 16, 0x00},
        GatherCase{"Volt50", nullptr, 16, 0x08},
        GatherCase{"Volt18", [](FormOptions& f) { f.RadioGpVolt = 2; }, 16, 0x04},
        GatherCase{"Clock100", [](FormOptions& f) { f.RadioGroupSpd = 0; }, 57, 60},
        GatherCase{"Clock200", [](FormOptions& f) { f.RadioGroupSpd = 1; }, 57, 25},
        GatherCase{"Clock400", nullptr, 57, 12},
        GatherCase{"Clock600", [](FormOptions& f) { f.RadioGroupSpd = 3; }, 57, 8},
        GatherCase{"Clock800", [](FormOptions& f) { f.RadioGroupSpd = 4; }, 57, 5},
        GatherCase{"Clock1M", [](FormOptions& f) { f.RadioGroupSpd = 5; }, 57, 3},
        GatherCase{"QuantityOff", nullptr, 64, 0x00},
        GatherCase{"QuantityLimitKeptWhenOff", nullptr, 68, 1000 & 0xFF},
        GatherCase{"QuantityOn", [](FormOptions& f) { f.ChkBoxNumb = true; }, 64, 0x20},
        GatherCase{"SerialAllFlags",
                   [](FormOptions& f) {
                     // The quantity function alone gives 0x20. With the three serial number
                     // choices on top the byte is 0x29, which is 0x09 more.
                     f.ChkBoxNumb = true;
                     f.sn.CheckBoxSN = true;
                     f.sn.ChkBoxStrSN = true;
                     f.sn.ChkBoxSNDP = true;
                   },
                   64, 0x29},
        GatherCase{"SerialOffAddress", nullptr, 72, 0xFF},
        GatherCase{"SerialIncrement", [](FormOptions& f) { f.sn.GainEdit = "$FFF"; }, 66, 0xFF},
        GatherCase{"SerialLength", nullptr, 65, 4}),
    [](const auto& info) { return std::string(info.param.label); });

// Hex texts may use all 32 bits, so 0xFFFFFFFF reads as -1, while a decimal text has to fit the
// signed range and 2147483648 is refused. Blanks are accepted in front but not behind, and a
// prefix without digits is no number.
TEST(NumberText, ReadsAsThirtyTwoBitIntegers) {
  const struct {
    const char* text;
    // Empty when the text is no number, which keeps a bad text apart from a real 0.
    std::optional<std::int32_t> value;
  } cases[] = {
      {"0x00", 0},
      {"0x5A", 0x5A},
      {"300", 300},
      {"  -12", -12},
      {"$FFF", 4095},
      {"x10", 16},
      {"X10", 16},
      {"0XfF", 255},
      {"0xFFFFFFFF", -1},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"0x100000000", std::nullopt},
      {"", std::nullopt},
      {"0x", std::nullopt},
      {"12a", std::nullopt},
      {"1 ", std::nullopt},
      {"0xZZ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseNumberText(c.text), c.value) << c.text;
  // NumberOf throws where ParseNumberText returns an empty value.
  EXPECT_THROW(NumberOf("abc"), NumberTextError);
  try {
    NumberOf("abc");
  } catch (const NumberTextError& error) {
    // The message quotes the operator's text, since it can end up in an error box as it is.
    EXPECT_STREQ(error.what(), "'abc' is not a valid integer value");
  }
}

}  // namespace
}  // namespace velmir::gang
