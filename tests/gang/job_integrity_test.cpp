// What the units receive is the job the operator set up: the chip name that the download
// start carries follows the chip chosen (read by the independent wire decoder), and nothing
// replaces the image, the chip or the options under units that are being sent blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/wire_decoder.h"
#include "unit_bench.h"

namespace velmir::gang::testing {
namespace {

namespace wire = velmir::test::wire;

wire::Bytes Text16(const std::string& name) {
  wire::Bytes field(16, 0);
  const std::string text = name.empty() ? "?" : name;
  std::copy_n(text.begin(), std::min<std::size_t>(16, text.size()), field.begin());
  return field;
}

std::vector<wire::Request> Sent(UnitBench& bench, int device) {
  wire::Bytes stream;
  for (const auto& write : bench.port(device).writes)
    stream.insert(stream.end(), write.begin(), write.end());
  return wire::DecodeStream(stream, device);
}

std::vector<wire::Request> DownloadStarts(UnitBench& bench, int device) {
  std::vector<wire::Request> starts;
  for (const wire::Request& r : Sent(bench, device)) {
    if (r.kind == wire::Kind::kDownloadStart) starts.push_back(r);
  }
  return starts;
}

void LoadImage(UnitBench& bench, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(1 + i % 251);
  image::testing_files::WriteFile(bench.dir / "app.bin", bytes);
  bench.core().LoadAppImage(bench.dir / "app.bin");
}

struct NameCase {
  const char* label;
  std::size_t series;
  std::string typed;
};

class ChipNameField : public ::testing::TestWithParam<NameCase> {};

// The chip is chosen after the core was built (and after an earlier chip), then a Download:
// the 16-byte field holds the name now shown, followed by zeros. A name longer than the
// start text made the old view read freed memory (ASan) or stale bytes.
TEST_P(ChipNameField, FollowsTheChipChosenLast) {
  const NameCase& c = GetParam();
  UnitBench bench(1);
  image::testing_files::WriteFile(bench.dir / "MT581x_BootloaderV1.bin",
                                  std::vector<std::uint8_t>(2560, 0x58));
  image::testing_files::WriteFile(bench.dir / "MT5715_BootloaderV3.bin",
                                  std::vector<std::uint8_t>(3072, 0x15));
  bench.core().ChooseChip(0, "MT5725xx");
  bench.core().ChooseChip(c.series, c.typed);
  ASSERT_EQ(bench.core().ShownChipName(), c.typed);
  LoadImage(bench, 6000);
  ASSERT_EQ(bench.core().Image().ImageLoaded, 1);
  bench.core().Download(FormOptions{});
  bench.Pump();
  bench.core().Download(FormOptions{});  // a second Download reads the name again
  bench.Pump();

  const std::vector<wire::Request> starts = DownloadStarts(bench, 1);
  ASSERT_EQ(starts.size(), 2U);
  for (const wire::Request& start : starts) {
    EXPECT_TRUE(start.checkWordOk);
    EXPECT_EQ(start.Field("ChipName"), Text16(c.typed));
    EXPECT_EQ(start.Field("FileName"), Text16("EditFilName"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, ChipNameField,
    ::testing::Values(NameCase{"Listed", 0, "MT5715xx"}, NameCase{"OtherSeries", 1, "MT5815xx"},
                      NameCase{"Typed16", 1, "ABCDEFGHIJKLMNOP"},
                      NameCase{"Typed30", 1, "Customer board MT5815 rev 2024"},
                      NameCase{"Typed22", 0, "Line 3 fixture MT57-B7"}, NameCase{"Empty", 1, ""}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

// ---- Nothing replaces the job under busy units --------------------------------------------

constexpr const char* kBusyText = "Please wait until all Devices have finished!";

class BusyUnits : public ::testing::Test {
 protected:
  void SetUp() override {
    bench.LoadJob();
    // Unit 2 answers nothing: its channel stays busy with whatever it was sent.
  }

  // Device 2 busy in the middle of an operation of the given kind.
  void Busy(PendingCommand pendingCmd) {
    GangCoreTestAccess::SetPendingCmd(bench.core(), 2, pendingCmd);
    GangCoreTestAccess::StartDeviceProgress(bench.core(), 2, 10);
    bench.shell.paneLines.clear();
    bench.shell.boxes.clear();
  }

  void ExpectRefused() {
    ASSERT_EQ(bench.shell.boxes.size(), 1U);
    EXPECT_EQ(bench.shell.boxes[0].kind, BoxKind::kInformation);
    EXPECT_EQ(bench.shell.boxes[0].text, kBusyText);
    EXPECT_EQ(bench.shell.paneLines, std::vector<std::string>{InfoLine(kBusyText)});
  }

  std::size_t Writes(int device) { return bench.port(device).writes.size(); }

  UnitBench bench{3};
};

TEST_F(BusyUnits, ReadChipIsRefusedAndTheImageStays) {
  const std::vector<std::uint8_t> before(bench.core().Image().AppBuffer.begin(),
                                         bench.core().Image().AppBuffer.begin() + 65536);
  for (PendingCommand pending :
       {PendingCommand::kWriteMain, PendingCommand::kProgramMain, PendingCommand::kRead}) {
    SCOPED_TRACE(static_cast<int>(pending));
    Busy(pending);
    const std::size_t writes = Writes(1);
    bench.core().ReadChip(FormOptions{});
    bench.Pump();
    ExpectRefused();
    EXPECT_EQ(Writes(1), writes) << "no read request";
    EXPECT_FALSE(bench.channel(1).Busy);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), bench.core().Image().AppBuffer.begin()));
    GangCoreTestAccess::ReportDeviceResult(bench.core(), 2, false);
  }
}

// Device 1 itself busy counts as well: a read does not start over its own operation.
TEST_F(BusyUnits, ReadChipWhileDeviceOneIsBusyIsRefused) {
  GangCoreTestAccess::SetPendingCmd(bench.core(), 1, PendingCommand::kWriteMain);
  GangCoreTestAccess::StartDeviceProgress(bench.core(), 1, 10);
  bench.shell.paneLines.clear();
  bench.core().ReadChip(FormOptions{});
  ExpectRefused();
}

TEST_F(BusyUnits, ReadChipWithAllIdleStillReads) {
  bench.core().ReadChip(FormOptions{});
  bench.Pump();
  EXPECT_TRUE(bench.shell.boxes.empty());
  EXPECT_EQ(bench.core().Image().ImageLoaded, 1);
  EXPECT_FALSE(bench.channel(1).Busy);
  EXPECT_EQ(bench.unit(1).State().counters.chipReads, 4U);
}

// What would change the image, the chip or the options under a unit that is being sent
// blocks: each refused with the same box and line, and nothing changes.
struct Change {
  const char* label;
  PendingCommand busyWith;
  void (*act)(UnitBench& bench);
};

class ChangeUnderBusyUnits : public BusyUnits, public ::testing::WithParamInterface<Change> {};

TEST_P(ChangeUnderBusyUnits, IsRefused) {
  const Change& c = GetParam();
  Busy(c.busyWith);
  const AppImage& image = bench.core().Image();
  const std::vector<std::uint8_t> before(image.AppBuffer.begin(), image.AppBuffer.begin() + 65536);
  const TChipParams chip = bench.core().Chip();
  const JobSettings settings = bench.core().Settings();
  const std::uint16_t crc = image.ImageCrc;
  const std::size_t writes1 = Writes(1);
  c.act(bench);
  bench.Pump();
  ExpectRefused();
  EXPECT_TRUE(std::equal(before.begin(), before.end(), image.AppBuffer.begin()));
  EXPECT_EQ(image.ImageCrc, crc);
  EXPECT_EQ(image.ImageLoaded, 1);
  EXPECT_EQ(bench.core().Chip().ChipName, chip.ChipName);
  EXPECT_EQ(bench.core().Chip().MemSizeKB, chip.MemSizeKB);
  EXPECT_EQ(bench.core().Chip().DeviceAddress, chip.DeviceAddress);
  EXPECT_EQ(bench.core().Settings().VoltageCode, settings.VoltageCode);
  EXPECT_EQ(Writes(1), writes1) << "device 1 was sent nothing";
}

void LoadOtherImage(UnitBench& bench) {
  image::testing_files::WriteFile(bench.dir / "other.bin", std::vector<std::uint8_t>(9000, 0x77));
  bench.core().LoadAppImage(bench.dir / "other.bin");
}
void WriteFixedData(UnitBench& bench) {
  bench.core().WriteFixedData("0x100", "ABCD");
}
void ChooseOtherChip(UnitBench& bench) {
  bench.core().ChooseChip(0, "MT5715xx");
}
void ConfirmOtherChip(UnitBench& bench) {
  bench.core().ConfirmChip(1, "MT5815xx");
}
FormOptions OtherOptions() {
  FormOptions form;
  form.RadioGpVolt = 0;
  return form;
}
void DownloadOtherOptions(UnitBench& bench) {
  bench.core().Download(OtherOptions());
}
void ProgramOtherOptions(UnitBench& bench) {
  bench.core().Program(OtherOptions());
}
void Download(UnitBench& bench) {
  bench.core().Download(FormOptions{});
}
void Program(UnitBench& bench) {
  bench.core().Program(FormOptions{});
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangeUnderBusyUnits,
    ::testing::Values(
        Change{"LoadImageDuringDownload", PendingCommand::kWriteMain, LoadOtherImage},
        Change{"LoadImageDuringProgram", PendingCommand::kProgramMain, LoadOtherImage},
        Change{"FixedDataDuringDownload", PendingCommand::kWriteBoot, WriteFixedData},
        Change{"FixedDataDuringProgram", PendingCommand::kProgramBoot, WriteFixedData},
        Change{"ChipDuringDownload", PendingCommand::kDownloadStart, ChooseOtherChip},
        Change{"ChipConfirmedDuringProgram", PendingCommand::kProgramMain, ConfirmOtherChip},
        Change{"DownloadDuringRead", PendingCommand::kRead, Download},
        Change{"ProgramDuringRead", PendingCommand::kRead, Program},
        Change{"ProgramWithOtherOptionsDuringProgram", PendingCommand::kProgramBoot,
               ProgramOtherOptions},
        Change{"DownloadWithOtherOptionsDuringProgram", PendingCommand::kProgramMain,
               DownloadOtherOptions}),
    [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.label); });

// What does not touch what busy units are being sent goes on as before: a Download beside a
// Download (its settings went out with its start), a Program beside a Program with the same
// options.
TEST_F(BusyUnits, IdleUnitsStillStartBesideBusyOnesWhenTheJobStaysTheSame) {
  Busy(PendingCommand::kWriteMain);
  bench.core().Download(FormOptions{});
  bench.Pump();
  EXPECT_TRUE(bench.shell.boxes.empty());
  EXPECT_EQ(bench.unit(1).State().job, sim::JobStatus::kReady);
  EXPECT_EQ(bench.unit(3).State().job, sim::JobStatus::kReady);

  bench.core().Program(FormOptions{});  // device 2 is still busy with its download
  bench.Pump();
  EXPECT_TRUE(bench.shell.boxes.empty());
  GangCoreTestAccess::ReportDeviceResult(bench.core(), 2, false);
  Busy(PendingCommand::kProgramMain);
  bench.core().Program(FormOptions{});
  bench.Pump();
  EXPECT_TRUE(bench.shell.boxes.empty());
  EXPECT_EQ(bench.core().ProgramCounter(), 4);
}

}  // namespace
}  // namespace velmir::gang::testing
