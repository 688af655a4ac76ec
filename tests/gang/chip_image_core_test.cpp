// The core's chip, image and bootloader state: the start values of the first showing, the
// handlers the window calls, and what they say through the pane and plain boxes.
#include <gtest/gtest.h>

#include <algorithm>

#include "gang_rig.h"
#include "tests/image/temp_dir.h"

namespace velmir::gang::testing {
namespace {

using image::testing_files::ReadFile;
using image::testing_files::TempDir;
using image::testing_files::WriteFile;

class ChipImageCore : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir / "MT5725_BootloaderV4.bin", std::vector<std::uint8_t>(100, 0x25));
    rig.Start({}, dir.path().string());
    rig.shell.paneLines.clear();
  }

  std::size_t Lines(const std::string& text) const {
    return static_cast<std::size_t>(
        std::count(rig.shell.paneLines.begin(), rig.shell.paneLines.end(), InfoLine(text)));
  }

  TempDir dir;
  Rig rig;
};

// The values the first showing prescribes for the chip, range, image and bootloader fields,
// in one table; the image buffer is all 0xFF and the bootloader buffer all 0x00.
TEST_F(ChipImageCore, FirstShowingSetsThePrescribedStartValues) {
  GangCore& core = rig.core();
  const TChipParams& chip = core.Chip();
  const RangeFields& range = core.Range();
  const AppImage& image = core.Image();
  const Bootloader& boot = core.Boot();
  struct Value {
    const char* field;
    std::uint32_t got;
    std::uint32_t prescribed;
  };
  const Value values[] = {
      {"ChipSelected", chip.ChipSelected, 0}, {"UseBootloader", chip.UseBootloader, 0},
      {"ChipSeries", chip.ChipSeries, 0},     {"ChipCode", chip.ChipCode, 0},
      {"MemSizeKB", chip.MemSizeKB, 4},       {"ParamB1", chip.ParamB1, 0x40},
      {"ParamW14", chip.ParamW14, 16},        {"AppSizeLimit", chip.AppSizeLimit, 0},
      {"ChipSizeKB", chip.ChipSizeKB, 0},     {"DataSize", range.DataSize, 0x2000},
      {"EndAddr16", range.EndAddr16, 0},      {"RangeEnd", range.RangeEnd, 0xFFF},
      {"ImageLoaded", image.ImageLoaded, 0},  {"ImageSum", image.ImageSum, 0},
      {"BootLoaded", boot.BootLoaded, 0},     {"BootSize", boot.BootSize, 0x1000},
  };
  for (const Value& v : values) EXPECT_EQ(v.got, v.prescribed) << v.field;
  EXPECT_EQ(chip.ChipName, "");
  EXPECT_TRUE(std::all_of(image.AppBuffer.begin(), image.AppBuffer.end(),
                          [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(std::all_of(boot.BootBuffer.begin(), boot.BootBuffer.end(),
                          [](std::uint8_t b) { return b == 0x00; }));
}

TEST_F(ChipImageCore, ChipThenImageThroughTheCore) {
  GangCore& core = rig.core();
  core.ConfirmChip(0, "MT5725xx");
  EXPECT_EQ(core.Chip().ChipSizeKB, 16);
  EXPECT_TRUE(rig.shell.paneLines.empty()) << "confirming alone says nothing";
  EXPECT_EQ(core.ShownChipName(), "Please Select Chip...");

  rig.shell.imageViewRows = 99;
  const ChipChoice choice = core.ChooseChip(0, "MT5725xx");
  EXPECT_EQ(choice.shownName, "MT5725xx");
  ASSERT_TRUE(choice.change.has_value());
  const ChipChangeView& view = *choice.change;
  EXPECT_EQ(view.devAddrText, "0x56");
  EXPECT_EQ(view.bootViewRows, 7U);
  EXPECT_EQ(rig.shell.imageViewRows, 0U) << "a new chip empties the image view";
  EXPECT_EQ(Lines("Chip \"MT5725xx\" is Selected!"), 1U);
  EXPECT_EQ(Lines("Chip Memory Size is 16KB."), 1U);
  EXPECT_EQ(core.Boot().BootLoaded, 1);
  EXPECT_EQ(core.Range().RangeEnd, 0x3FFFU);

  std::vector<std::uint8_t> bytes(5001, 0x31);
  WriteFile(dir / "app.bin", bytes);
  core.LoadAppImage(dir / "app.bin");
  EXPECT_EQ(rig.shell.imageViewRows, 0x200U);
  EXPECT_EQ(core.Image().ImageLoaded, 1);
  EXPECT_EQ(core.Range().RangeEnd, 0x1FFFU);
  EXPECT_EQ(core.Chip().MemSizeKB, 8);
  EXPECT_EQ(core.Chip().ChipSizeKB, 16);
  EXPECT_EQ(Lines("Loaded Firmware Data Size is 5004Bytes."), 1U);
  EXPECT_TRUE(rig.shell.boxes.empty());

  // The same chip again changes nothing the window shows, and runs none of the new chip's
  // work: the image stays loaded.
  const std::size_t lines = rig.shell.paneLines.size();
  const ChipChoice again = core.ChooseChip(0, "MT5725xx");
  EXPECT_EQ(again.shownName, "MT5725xx");
  EXPECT_FALSE(again.change.has_value());
  EXPECT_EQ(rig.shell.paneLines.size(), lines);
  EXPECT_EQ(core.Image().ImageLoaded, 1);

  ASSERT_TRUE(core.HasImageToSave());
  core.SaveAppImage(dir / "out.bin");
  ASSERT_EQ(rig.shell.boxes.size(), 1U);
  EXPECT_EQ(rig.shell.boxes[0].kind, BoxKind::kPlain);
  EXPECT_EQ(ReadFile(dir / "out.bin").size(), 0x2000U);
}

// An operation's transfer ends at the application size in KB: the chip's, or the size the
// last image load measured. (Each probe's operation ends before the chip or the image
// changes: neither may change under a busy unit.)
TEST_F(ChipImageCore, OperationsEndAtTheImageSize) {
  GangCore& core = rig.core();
  GangCoreTestAccess::StartDeviceProgress(core, 1, 10);
  EXPECT_EQ(core.Channel(1).EndBlock, 4);
  GangCoreTestAccess::ReportDeviceResult(core, 1, false);

  core.ChooseChip(1, "MT5815xx");  // the range of the whole chip
  GangCoreTestAccess::StartDeviceProgress(core, 2, 10);
  EXPECT_EQ(core.Channel(2).EndBlock, 64);
  GangCoreTestAccess::ReportDeviceResult(core, 2, false);

  WriteFile(dir / "small.bin", std::vector<std::uint8_t>(0x2345, 0x11));
  core.LoadAppImage(dir / "small.bin");
  ASSERT_EQ(core.Image().ImageLoaded, 1);
  GangCoreTestAccess::StartDeviceProgress(core, 3, 10);
  EXPECT_EQ(core.Channel(3).EndBlock, 12);
  EXPECT_EQ(core.Channel(3).CurrentBlock, 0);
}

TEST_F(ChipImageCore, FailuresArePlainBoxes) {
  GangCore& core = rig.core();
  const ChipChoice choice = core.ChooseChip(0, "MT5705xx");
  ASSERT_TRUE(choice.change.has_value());
  EXPECT_EQ(choice.change->bootViewRows, 0U);
  ASSERT_EQ(rig.shell.boxes.size(), 1U);
  EXPECT_EQ(rig.shell.boxes[0].kind, BoxKind::kPlain);
  EXPECT_EQ(rig.shell.boxes[0].text, "Error: File \"MT5705_BootLoaderV1.bin\" not found!");
  EXPECT_EQ(core.Boot().BootLoaded, 0);

  rig.shell.boxes.clear();
  WriteFile(dir / "bad.s19", std::string("S1130000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00\n"));
  rig.shell.imageViewRows = 99;
  core.LoadAppImage(dir / "bad.s19");
  EXPECT_EQ(rig.shell.imageViewRows, 0U);
  EXPECT_EQ(core.Image().ImageLoaded, 0);
  ASSERT_EQ(rig.shell.boxes.size(), 1U);
  EXPECT_EQ(rig.shell.boxes[0].text.rfind((dir / "bad.s19").string() + ":1: ", 0), 0U)
      << rig.shell.boxes[0].text;

  rig.shell.boxes.clear();
  EXPECT_FALSE(core.HasImageToSave());
  ASSERT_EQ(rig.shell.boxes.size(), 1U);
  EXPECT_EQ(rig.shell.boxes[0].text, "No Data need to be Saved!");
  rig.shell.boxes.clear();
  core.SaveAppImage(dir / "never.bin");
  ASSERT_EQ(rig.shell.boxes.size(), 1U);
  EXPECT_EQ(rig.shell.boxes[0].text, "No Data need to be Saved!");
  EXPECT_FALSE(std::filesystem::exists(dir / "never.bin"));

  rig.shell.boxes.clear();
  core.SaveBootloader(std::nullopt);
  EXPECT_TRUE(rig.shell.boxes.empty());
}

}  // namespace
}  // namespace velmir::gang::testing
