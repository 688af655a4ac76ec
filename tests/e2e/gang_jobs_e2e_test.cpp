// The jobs through the real window against velmir-sim with eight units: Download, Program and
// Read Chip, what every unit stores, and units that go wrong (alone) in the ways a line can.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <span>

#include "gang_jobs_fixture.h"
#include "link/packet.h"
#include "link/unit_protocol.h"

namespace velmir::gang::ui {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<int> AllBut(int unit) {
  std::vector<int> units;
  for (int n = 1; n <= 8; ++n) {
    if (n != unit) units.push_back(n);
  }
  return units;
}

TEST_F(GangJobsE2E, DownloadToEightUnitsWithOneFailing) {
  // Unit 3 refuses the application blocks; every reply comes in pieces.
  ASSERT_NO_FATAL_FAILURE(StartUnits({"--unit", "3:status=0x55:0x2C", "--unit", "all:split"}));
  ASSERT_NO_FATAL_FAILURE(ChooseChipAndLoad());
  window_->GroupBox2->EditDevAddr->setText(QStringLiteral("0x5A"));
  Press(window_->SpdBtnDownLoad);

  ASSERT_TRUE(WaitForLines("Operation Success!", 7));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !CloseBoxes().isEmpty(); }, kWaitMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return LineIndex(" Device 3 : Write EEP Memory Error!") >= 0; },
                              kWaitMs));
  EXPECT_EQ(LinesWith("Operation Failed!").size(), 1U);
  EXPECT_GE(LineIndex(" Device 3 : Operation Failed!"), 0);
  EXPECT_TRUE(window_->GaugeBars[2]->isRed());

  ASSERT_NO_FATAL_FAILURE(
      DumpUntil([&](int n) { return n == 3 || Count(n, "offline_requests") >= 1; }));
  const AppImage& image = Core().Image();
  const Bootloader& boot = Core().Boot();
  ExpectJobStored(AllBut(3), std::span(image.AppBuffer).first(16384));
  EXPECT_EQ(Count(3, "jobs_ready"), 0);
  for (int n : AllBut(3)) {
    SCOPED_TRACE("unit " + std::to_string(n));
    const Bytes settings = ReadAll(UnitDir(n) / "settings.bin");
    ASSERT_EQ(settings.size(), link::kSettingsSize);
    EXPECT_EQ(link::GetU16(settings, link::kSetMemSizeKB), 16);
    EXPECT_EQ(settings[link::kSetChipCode], 0x10);
    EXPECT_EQ(settings[link::kSetDeviceAddress], 0x5A);
    EXPECT_EQ(settings[link::kSetVoltageCode], 0x08);
    EXPECT_EQ(settings[link::kSetClockCode], 12);
    EXPECT_EQ(settings[link::kSetChipInTime], 100);
    EXPECT_EQ(settings[link::kSetVddSettleTime], 10);
    EXPECT_EQ(settings[link::kSetPowerDownTime], 50);
    EXPECT_EQ(link::GetU16(settings, link::kSetImageCrc), image.ImageCrc);
    EXPECT_EQ(link::GetU16(settings, link::kSetImageSum), image.ImageSum);
    EXPECT_EQ(link::GetU16(settings, link::kSetBootCrc), boot.BootCrc);
    EXPECT_EQ(link::GetU16(settings, link::kSetBootSum), boot.BootSum);
  }
}

// Program (F7's menu item): every chip gets the bootloader, then the image; the counter runs
// across the channels.
TEST_F(GangJobsE2E, ProgramFillsEveryChipAndCountsAcrossChannels) {
  ASSERT_NO_FATAL_FAILURE(StartUnits({}));
  ASSERT_NO_FATAL_FAILURE(ChooseChipAndLoad());
  window_->Programming1->trigger();

  ASSERT_TRUE(WaitForLines("Operation Success!", 8));
  EXPECT_TRUE(LinesWith("Operation Failed!").empty());
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE("device " + std::to_string(n));
    EXPECT_EQ(LinesWith("Counter : " + std::to_string(n)).size(), 1U);
    const std::string device = "Device " + std::to_string(n) + " : ";
    const int boot = LineIndex(device + "Start Chip Bootloader Programming......");
    const int main = LineIndex(device + "Start Chip Main Data Programming......");
    EXPECT_GE(boot, 0);
    EXPECT_GT(main, boot);
  }
  EXPECT_EQ(Core().ProgramCounter(), 8);

  ASSERT_NO_FATAL_FAILURE(DumpUntil([&](int n) { return Count(n, "end_program_requests") >= 1; }));
  const AppImage& image = Core().Image();
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE("unit " + std::to_string(n));
    EXPECT_TRUE(
        SameBytes(ReadAll(UnitDir(n) / "chip.bin"), 0, std::span(image.AppBuffer).first(16384)));
    EXPECT_TRUE(SameBytes(ReadAll(UnitDir(n) / "chip_boot.bin"), 0,
                          std::span(Core().Boot().BootBuffer).first(link::kJobBlockSize)));
    EXPECT_EQ(Count(n, "end_program_requests"), 1);
  }
}

// Read Chip needs no image: unit 1's chip becomes the image, shown; Download then sends it.
TEST_F(GangJobsE2E, ReadChipOnUnitOneThenDownloadIt) {
  Bytes chip(65536);
  std::mt19937 random(12);
  for (std::uint8_t& b : chip) b = static_cast<std::uint8_t>(random());
  const QString chipFile = QDir(workDir_.path()).filePath(QStringLiteral("chip1.bin"));
  {
    std::ofstream out(chipFile.toStdString(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(chip.data()),
              static_cast<std::streamsize>(chip.size()));
  }
  ASSERT_NO_FATAL_FAILURE(StartUnits({"--unit", "1:chip=" + chipFile}));
  ASSERT_NO_FATAL_FAILURE(ChooseChip());
  ASSERT_EQ(Core().Image().ImageLoaded, 0);
  Press(window_->SpeedButtonRD);

  ASSERT_TRUE(WaitForLines("Operation Success!", 1));
  EXPECT_GE(LineIndex(" Device 1 : Chip Data Read out success!"), 0);
  EXPECT_EQ(LinesWith("Read Chip Memory......").size(), 1U) << "device 1 alone";
  const AppImage& image = Core().Image();
  EXPECT_EQ(image.ImageLoaded, 1);
  const auto chip16k = std::span<const std::uint8_t>(chip).first(16384);
  EXPECT_TRUE(std::equal(chip16k.begin(), chip16k.end(), image.AppBuffer.begin()));
  EXPECT_EQ(window_->HexModel->rowCount(), 0x400) << "the whole 16 KB chip is shown";
  char last[4];
  std::snprintf(last, sizeof last, "%02X", chip[16383]);
  EXPECT_EQ(window_->HexModel->index(0x3FF, 16).data().toString(), QString::fromLatin1(last));

  Press(window_->SpdBtnDownLoad);
  ASSERT_TRUE(WaitForLines("Operation Success!", 9));
  EXPECT_TRUE(LinesWith("Operation Failed!").empty());
  ASSERT_NO_FATAL_FAILURE(DumpUntil([&](int n) { return Count(n, "offline_requests") >= 1; }));
  // What was read goes out, but for the bytes past the chip's application limit (16000 on
  // this chip), which every Download sends as zeros.
  const std::size_t limit = Core().Chip().AppSizeLimit;
  ASSERT_EQ(limit, 16000U);
  EXPECT_TRUE(std::equal(chip.begin(), chip.begin() + limit, image.AppBuffer.begin()));
  ExpectJobStored(AllBut(0), std::span(image.AppBuffer).first(16384));
}

// A Download while some units are still busy starts the idle ones only.
TEST_F(GangJobsE2E, NewDownloadStartsOnlyTheIdleUnits) {
  // Units 2 and 5 are found at once, then answer every request 800 ms late. A unit that has
  // stored its job goes off-line and reports at once, then not for an hour: the second
  // Download must not meet an info packet on its way (it would be taken as the reply).
  const auto slow = [](int n) { return n == 2 || n == 5; };
  ASSERT_NO_FATAL_FAILURE(
      StartUnits({"--cycle-ms", "3600000", "--unit", "2:faults-after=1", "--unit", "2:slow-ms=800",
                  "--unit", "5:faults-after=1", "--unit", "5:slow-ms=800"}));
  ASSERT_NO_FATAL_FAILURE(ChooseChipAndLoad());
  Press(window_->SpdBtnDownLoad);
  ASSERT_TRUE(WaitForLines("Operation Success!", 6));
  ASSERT_NO_FATAL_FAILURE(
      DumpUntil([&](int n) { return slow(n) || Count(n, "info_packets") >= 1; }));
  QTest::qWait(200);  // the window reads the first reports
  ASSERT_TRUE(Core().Channel(2).Busy && Core().Channel(5).Busy)
      << "the slow units finished before the second Download: the test proves nothing";
  Press(window_->SpdBtnDownLoad);
  for (int n = 1; n <= 8; ++n) {
    const std::size_t starts = slow(n) ? 1U : 2U;
    EXPECT_EQ(LinesWith("Device " + std::to_string(n) + " : Download Data......").size(), starts)
        << n;
  }
  ASSERT_TRUE(WaitForLines("Operation Success!", 14));
  EXPECT_TRUE(LinesWith("Operation Failed!").empty());
  ASSERT_NO_FATAL_FAILURE(
      DumpUntil([&](int n) { return Count(n, "offline_requests") >= (slow(n) ? 1 : 2); }));
  for (int n = 1; n <= 8; ++n) {
    EXPECT_EQ(Count(n, "download_starts"), slow(n) ? 1 : 2) << n;
  }
  ExpectJobStored({2, 5}, std::span(Core().Image().AppBuffer).first(16384));
}

// One unit (or every one) misbehaving on its line during a Download. The others finish and
// store the job; the unit at fault ends as the lines say.
struct LineFaultCase {
  const char* label;
  QStringList simArgs;
  int unit;                        // the unit at fault; 0: every unit still succeeds
  std::vector<std::string> lines;  // its lines from the Download on, in order (line ends)
  const char* box;                 // the error box it opens, or nullptr
  bool waitForLateReply = false;   // the unit answers after its time-out: wait for that too
};

void PrintTo(const LineFaultCase& c, std::ostream* os) {
  *os << c.label;
}

class GangLineFaultsE2E : public GangJobsE2E,
                          public ::testing::WithParamInterface<LineFaultCase> {};

TEST_P(GangLineFaultsE2E, TheUnitAtFaultEndsAloneAndTheOthersStoreTheJob) {
  const LineFaultCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartUnits(c.simArgs));
  ASSERT_NO_FATAL_FAILURE(ChooseChipAndLoad());
  const std::size_t linesBefore = Lines().size();
  Press(window_->SpdBtnDownLoad);

  const std::vector<int> good = AllBut(c.unit);
  ASSERT_TRUE(WaitForLines("Operation Success!", good.size()));
  QStringList boxes;
  if (c.unit != 0) {
    ASSERT_TRUE(WaitForLines("Operation Failed!", 1, 20000));
    if (c.box != nullptr) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return !(boxes = CloseBoxes()).isEmpty(); }, kWaitMs));
      EXPECT_EQ(boxes, QStringList{QString::fromUtf8(c.box)});
      const std::string line = " Device " + std::to_string(c.unit) + " : " + c.box;
      ASSERT_TRUE(QTest::qWaitFor([&] { return LineIndex(line) >= 0; }, kWaitMs));
    }
  }
  const std::string label = "Device " + std::to_string(c.unit);
  if (c.waitForLateReply) {
    // The reply the unit sends after the time-out goes to the idle path and changes nothing.
    Dump();
    const long long sentBefore = Count(c.unit, "bytes_out");
    ASSERT_NO_FATAL_FAILURE(
        DumpUntil([&](int n) { return n != c.unit || Count(n, "bytes_out") > sentBefore; }));
    ASSERT_GT(Count(c.unit, "bytes_out"), sentBefore) << "the late reply never came";
    QTest::qWait(500);
  }
  EXPECT_TRUE(CloseBoxes().isEmpty()) << "one box at most";

  // The unit's own lines, in order, and nothing else of it after them.
  std::vector<std::string> own;
  const std::vector<std::string> lines = Lines();  // a copy: the pane keeps no vector
  for (std::size_t i = linesBefore; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (c.unit != 0 &&
        (Contains(line, " " + label + " : ") || Contains(line, " " + label + ": "))) {
      own.push_back(line);
    }
  }
  std::vector<std::string> wanted = {label + " : Download Data......"};
  wanted.insert(wanted.end(), c.lines.begin(), c.lines.end());
  if (c.unit != 0) {
    ASSERT_EQ(own.size(), wanted.size()) << ::testing::PrintToString(own);
    for (std::size_t k = 0; k < own.size(); ++k) EXPECT_TRUE(EndsWith(own[k], wanted[k])) << own[k];
    EXPECT_TRUE(window_->GaugeBars[static_cast<std::size_t>(c.unit - 1)]->isRed());
  }
  EXPECT_EQ(LinesWith("Operation Failed!").size(), c.unit != 0 ? 1U : 0U);
  EXPECT_EQ(LinesWith("Operation Success!").size(), good.size());

  ASSERT_NO_FATAL_FAILURE(
      DumpUntil([&](int n) { return n == c.unit || Count(n, "offline_requests") >= 1; }));
  ExpectJobStored(good, std::span(Core().Image().AppBuffer).first(16384));
  if (c.unit != 0) {
    EXPECT_EQ(Count(c.unit, "jobs_ready"), 0) << Counters(c.unit);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, GangLineFaultsE2E,
    ::testing::Values(
        // The download start's reply is good, the first block's has a spoilt check word.
        LineFaultCase{"CorruptedCheckWord",
                      {"--unit", "4:corrupt-every=2"},
                      4,
                      {"Start Download Main Data......", "Operation Failed!", "Packet Error!"},
                      "Packet Error!"},
        // Found by the search, then never answers again.
        LineFaultCase{"SilentUnit",
                      {"--unit", "5:faults-after=1", "--unit", "5:silent"},
                      5,
                      {"Device 5: Operation Timeout!", "Operation Failed!"},
                      nullptr},
        // Answers the download start 8 s late, well after its 5 s time-out (ticks of a loaded
        // machine run late, so the margin is wide).
        LineFaultCase{"LateReply",
                      {"--unit", "6:faults-after=1", "--unit", "6:slow-ms=8000"},
                      6,
                      {"Device 6: Operation Timeout!", "Operation Failed!"},
                      nullptr,
                      true},
        // Gone after answering the second block: the window says so and times the job out.
        LineFaultCase{"UnplugMidDownload",
                      {"--unit", "7:unplug-after=4"},
                      7,
                      {"Start Download Main Data......", "Lost Device On Port sim7!",
                       "Device 7: Operation Timeout!", "Operation Failed!"},
                      nullptr},
        // Every block's reply twice: the window runs ahead of the unit but sends every block
        // in order, so the unit still stores the whole job.
        LineFaultCase{"DoubledReplies", {"--unit", "2:twice=0x55"}, 0, {}, nullptr},
        // Noise before every frame, stray frame ends, every reply in pieces, on every line.
        LineFaultCase{"NoiseAndSplitFrames",
                      {"--unit", "all:noise", "--unit", "all:stray-c0", "--unit", "all:split"},
                      0,
                      {},
                      nullptr}),
    [](const ::testing::TestParamInfo<LineFaultCase>& info) { return info.param.label; });

}  // namespace
}  // namespace velmir::gang::ui
