// Download, Program, Read Chip and monitoring through the core, each channel talking to its
// own simulated unit: what the units end up holding, the lines, the gauges and the failures.
#include <gtest/gtest.h>

#include <algorithm>

#include "link/unit_protocol.h"
#include "unit_bench.h"

namespace velmir::gang::testing {
namespace {

// Compares whole lines, so the text must match to the last character, and an absent line gives 0.
// The cast to int lets the result be compared with plain literals without mixing signed and
// unsigned values.
int Count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// Runs one Download against eight units and checks both ends of it: what the simulated units hold
// afterwards, and what the core and the pane show. Channel and unit numbers start at 1.
TEST(Download, EveryUnitStoresTheJobAndGoesOffLine) {
  UnitBench bench(8);
  bench.LoadJob();
  FormOptions form;
  form.EditDevAddr = "0x5A";
  form.ChkBoxNumb = true;
  form.SpinEditNumb = 250;
  form.SpinEditIn = 1500;  // one fifth does not fit a byte: sent as the largest time
  bench.core().Download(form);
  bench.Pump();

  const GangCore& core = bench.core();
  const AppImage& image = core.Image();
  EXPECT_EQ(bench.shell.chipPageShown, 1);
  for (int n = 1; n <= 8; ++n) {
    const sim::UnitState& unit = bench.unit(n).State();
    EXPECT_EQ(unit.job, sim::JobStatus::kReady) << n;
    // 16384 bytes are the 16 KB that the settings report below as the memory size.
    EXPECT_TRUE(std::equal(image.AppBuffer.begin(), image.AppBuffer.begin() + 16384,
                           unit.jobStorage.begin()))
        << n;
    // The bootloader lies directly behind the main data, so its offset in the unit's storage is
    // the main size, 16384. The comparison takes a full 4096 bytes, whatever BootSize says.
    EXPECT_TRUE(std::equal(core.Boot().BootBuffer.begin(), core.Boot().BootBuffer.begin() + 4096,
                           unit.jobStorage.begin() + 16384))
        << n;
    // Exactly one request: a Download ends by sending its unit off line, and a repeated request
    // would show here as 2.
    EXPECT_EQ(unit.counters.offlineRequests, 1U) << n;
    // The channel has to be released in both respects, the busy flag and the pending command.
    EXPECT_FALSE(core.Channel(n).Busy);
    EXPECT_EQ(core.Channel(n).PendingCmd, PendingCommand::kIdle);
    const auto& s = unit.settings;
    EXPECT_EQ(link::GetU16(s, link::kSetMemSizeKB), 16);
    EXPECT_EQ(s[link::kSetChipCode], 0x10);
    EXPECT_EQ(s[link::kSetDeviceAddress], 0x5A);
    EXPECT_EQ(s[link::kSetVoltageCode], 0x08);
    EXPECT_EQ(s[link::kSetClockCode], 12);
    // SpinEditIn was 1500, and 1500 / 5 = 300 is more than a byte holds, so 255 is sent and not
    // the wrapped value 44.
    EXPECT_EQ(s[link::kSetChipInTime], 255);
    EXPECT_EQ(s[link::kSetTakeOffTime], 100);
    EXPECT_EQ(s[link::kSetVddSettleTime], 10);
    EXPECT_EQ(s[link::kSetPowerDownTime], 50);
    EXPECT_EQ(s[link::kSetParamB19], 7 | 0x08);
    EXPECT_EQ(s[link::kSetSnFlags], 0x20);
    // The limit comes from SpinEditNumb, with ChkBoxNumb ticked in the form. It is read back as a
    // 16-bit field, like the checksums below.
    EXPECT_EQ(link::GetU16(s, link::kSetQuantityLimit), 250);
    // Checked against the core's own values and not against literals, so the test holds for
    // whatever content the loaded job has.
    EXPECT_EQ(link::GetU16(s, link::kSetImageCrc), image.ImageCrc);
    EXPECT_EQ(link::GetU16(s, link::kSetImageSum), image.ImageSum);
    EXPECT_EQ(link::GetU16(s, link::kSetBootSize), core.Boot().BootSize);
  }
  const auto& lines = bench.shell.paneLines;
  for (int n = 1; n <= 8; ++n) {
    // A count of exactly 1 also catches a line shown twice, which a plain search would miss.
    EXPECT_EQ(Count(lines, InfoLine("Device " + std::to_string(n) + " : Download Data......")), 1);
    EXPECT_EQ(Count(lines, DeviceLine(n, "Start Download Main Data......")), 1);
    EXPECT_EQ(Count(lines, DeviceLine(n, "Start Download Bootloader Driver Data......")), 1);
    EXPECT_EQ(Count(lines, DeviceLine(n, "Operation Success!")), 1);
  }
  // Shown once for the whole click, not once per unit, although eight units started.
  EXPECT_EQ(Count(lines, InfoLine("Serial No function is not used!")), 1);
  EXPECT_TRUE(bench.shell.boxes.empty());
}

// The gauge of an 8 KB job: 3 of 10 while the start is awaited, 3 of 8 after its reply, 4 and
// 8 of 8 after the blocks, 3 of 4 for the bootloader block and 4 of 4 at the end.
TEST(Download, GaugeFollowsTheBlocks) {
  UnitBench bench(1);
  bench.LoadJob(8 * 1024);
  // Cleared after the job is loaded, so that the log compared below starts with the Download's own
  // steps.
  bench.shell.gaugeLog.clear();
  bench.core().Download(FormOptions{});
  bench.Pump();
  std::vector<std::pair<int, int>> seen;
  for (const auto& [channel, gauge] : bench.shell.gaugeLog) {
    // Log entries carry the channel number, which starts at 1, while the gauges array further down
    // starts at 0: channel 1 is gauges[0].
    if (channel == 1) seen.emplace_back(gauge.position, gauge.maximum);
  }
  // With 8 KB of main data the position moves in KB, 4 for each 4096-byte block: 4 after the
  // first, 8 after the second. The order counts as well as the values, since the vectors are
  // compared element by element.
  const std::vector<std::pair<int, int>> expected = {{3, 10}, {3, 8}, {4, 8},
                                                     {8, 8},  {3, 4}, {4, 4}};
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(bench.shell.gauges[0].red);
}

TEST(Download, OnlyIdleUnitsStartAndBusyOnesGetNoLine) {
  UnitBench bench(3);
  bench.LoadJob();
  // Device 3 is made busy by hand, and only after LoadJob, because an image is refused while a
  // unit is being sent blocks. The kind matters too: beside kWriteMain a Download may start on the
  // idle units, whereas a pending kRead would have the whole click refused.
  GangCoreTestAccess::SetPendingCmd(bench.core(), 3, PendingCommand::kWriteMain);
  GangCoreTestAccess::StartDeviceProgress(bench.core(), 3, 10);
  bench.core().Download(FormOptions{});
  bench.Pump();
  const auto& lines = bench.shell.paneLines;
  EXPECT_EQ(Count(lines, InfoLine("Device 1 : Download Data......")), 1);
  EXPECT_EQ(Count(lines, InfoLine("Device 2 : Download Data......")), 1);
  EXPECT_EQ(Count(lines, InfoLine("Device 3 : Download Data......")), 0);
}

// A unit still producing reports its steps while the Download to it awaits its replies: each
// step is shown and counted, and the Download goes on as if they were not there.
TEST(Download, InfoPacketsWhileAwaitingRepliesAreProductionNotErrors) {
  UnitBench bench(1);
  GangCoreTestAccess::UseProduction(bench.core());
  bench.LoadJob();
  // Builds one framed info packet as a unit would send it, with the two remaining number arguments
  // left at 0.
  auto info = [](std::uint8_t state, std::uint8_t result) {
    Bytes packet(link::kInfoSize);
    link::BuildInfoPacket(state, result, 0, 0, packet);
    return Frame(packet);
  };
  bench.core().Download(FormOptions{});
  // Both packets are handed over before Pump runs, so they reach the channel while the Download
  // still waits. The finished packet raises OkCount to 1 but must not be taken for the end of the
  // Download, which is why "Operation Success!" is expected exactly once and the unit must still
  // reach kReady.
  bench.Deliver(1, info(link::kInfoBlankCheck, 0));  // before the start's reply
  bench.Deliver(1, info(link::kInfoFinished, link::kInfoResultOk));
  bench.Pump();

  const auto& lines = bench.shell.paneLines;
  EXPECT_EQ(Count(lines, DeviceLine(1, "Channel 1 : Chip Blank Checking....")), 1);
  EXPECT_EQ(Count(lines, DeviceLine(1, "Channel 1 : OK=1, NG=0.")), 1);
  EXPECT_EQ(Count(lines, DeviceLine(1, "Operation Success!")), 1);
  EXPECT_TRUE(bench.shell.boxes.empty());
  EXPECT_EQ(bench.unit(1).State().job, sim::JobStatus::kReady);
  EXPECT_EQ(bench.core().Channel(1).OkCount, 1);
}

// The three flags say what is set up before the clicks; the three texts are the box expected from
// each command, with nullptr for no box.
struct PreconditionCase {
  const char* label;
  bool chip;
  bool image;
  bool connected;
  const char* download;
  const char* program;
  const char* read;
};

class Preconditions : public ::testing::TestWithParam<PreconditionCase> {};

// The three commands run one after another on the same bench, so a later one sees what an earlier
// one left behind.
TEST_P(Preconditions, StopTheCommandWithTheirBox) {
  const PreconditionCase& c = GetParam();
  // A bench of 0 units stands for nothing connected.
  UnitBench bench(c.connected ? 1 : 0);
  if (c.chip) bench.core().ChooseChip(0, "MT5725xx");
  if (c.image) {
    image::testing_files::WriteFile(bench.dir / "app.bin", std::vector<std::uint8_t>(100, 1));
    bench.core().LoadAppImage(bench.dir / "app.bin");
  }
  // Takes the command as a member pointer, so all three share the same steps. A failing ASSERT
  // leaves just this lambda, and the remaining commands are still checked.
  const auto check = [&](StartResult (GangCore::*click)(const FormOptions&), const char* text) {
    // Drops the box of the command before, so that the size of 1 below counts this click's box
    // alone.
    bench.shell.boxes.clear();
    (bench.core().*click)(FormOptions{});
    bench.Pump();
    // Has to return here: a null text must not reach the string comparison below.
    if (text == nullptr) {
      EXPECT_TRUE(bench.shell.boxes.empty()) << c.label;
      return;
    }
    ASSERT_EQ(bench.shell.boxes.size(), 1U) << c.label;
    EXPECT_EQ(bench.shell.boxes[0].kind, BoxKind::kInformation);
    EXPECT_EQ(bench.shell.boxes[0].text, text) << c.label;
  };
  check(&GangCore::Download, c.download);
  check(&GangCore::Program, c.program);
  check(&GangCore::ReadChip, c.read);
}

// With neither chip nor image, Download names the missing image while Program names the missing
// chip, so the two check in a different order. With no unit, Download and Program end without a
// box, but Read Chip asks for a device.
INSTANTIATE_TEST_SUITE_P(
    Commands, Preconditions,
    ::testing::Values(PreconditionCase{"Nothing", false, false, true, "Please load Object File!",
                                       "Please Select Chip Type!", "Please Select Chip Type!"},
                      PreconditionCase{"ChipOnly", true, false, true, "Please load Object File!",
                                       "Please load Object File!", nullptr},
                      PreconditionCase{"NoUnit", true, true, false, nullptr, nullptr,
                                       "Please Connect the Device first!"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Download, NumberTextThatIsNoNumberStartsNothing) {
  UnitBench bench(2);
  bench.LoadJob();
  FormOptions form;
  form.EditDevAddr = "0xZZ";
  bench.core().Download(form);
  // The box is there as soon as the click returns, with no Pump: the number text is turned down
  // before any channel becomes busy. It is an error box, unlike the information boxes of the
  // missing preconditions.
  ASSERT_EQ(bench.shell.boxes.size(), 1U);
  EXPECT_EQ(bench.shell.boxes[0].kind, BoxKind::kError);
  EXPECT_EQ(bench.shell.boxes[0].text, "'0xZZ' is not a valid integer value");
  EXPECT_FALSE(bench.core().Channel(1).Busy);
  EXPECT_EQ(bench.unit(1).State().counters.requests, 0U);
}

// The counter belongs to the core and not to a channel: the first unit to finish shows 1, the
// second 2, and the total stays at 2.
TEST(Program, EveryChipHoldsTheJobAndTheCounterCountsAcrossChannels) {
  UnitBench bench(2);
  bench.LoadJob();
  bench.core().Program(FormOptions{});
  bench.Pump();
  const auto& lines = bench.shell.paneLines;
  const AppImage& image = bench.core().Image();
  for (int n = 1; n <= 2; ++n) {
    const sim::UnitState& unit = bench.unit(n).State();
    EXPECT_TRUE(std::equal(image.AppBuffer.begin(), image.AppBuffer.begin() + 16384,
                           unit.chipMemory.begin()));
    // The length compared is that of the chip's boot area, which is kept apart from its main
    // memory.
    EXPECT_TRUE(std::equal(unit.chipBoot.begin(), unit.chipBoot.end(),
                           bench.core().Boot().BootBuffer.begin()));
    EXPECT_EQ(unit.counters.endProgramRequests, 1U);
    EXPECT_EQ(Count(lines, InfoLine("Device " + std::to_string(n) +
                                    " : Start Chip Bootloader Programming......")),
              1);
    EXPECT_EQ(Count(lines, DeviceLine(n, "Start Chip Main Data Programming......")), 1);
  }
  EXPECT_EQ(Count(lines, DeviceLine(1, "Counter : 1")), 1);
  EXPECT_EQ(Count(lines, DeviceLine(2, "Counter : 2")), 1);
  EXPECT_EQ(bench.core().ProgramCounter(), 2);
}

// The whole chip is read, whatever size the last image had; the buffer then is the image.
TEST(ReadChip, FillsTheImageWithTheWholeChipAndDownloadTakesIt) {
  UnitBench bench(1);
  bench.LoadJob(4 * 1024);  // a 4 KB image on a 16 KB chip
  auto& chip = bench.unit(1).State().chipMemory;
  // The pattern runs 3, 10, 17 and wraps at a byte: i = 36 gives 255, i = 37 gives 262, stored as
  // 6. As 7 is odd, 256 bytes in a row all differ, so shifted data would not match.
  for (std::size_t i = 0; i < chip.size(); ++i) chip[i] = static_cast<std::uint8_t>(i * 7 + 3);
  bench.core().ReadChip(FormOptions{});
  bench.Pump();

  const GangCore& core = bench.core();
  EXPECT_TRUE(std::equal(chip.begin(), chip.begin() + 16384, core.Image().AppBuffer.begin()));
  EXPECT_EQ(core.Image().ImageLoaded, 1);
  // RangeEnd is the last address and not the size: 16384 - 1 = 0x3FFF.
  EXPECT_EQ(core.Range().RangeEnd, 0x3FFFU);
  EXPECT_EQ(core.Chip().MemSizeKB, 16);
  // 16384 bytes at 16 to a row make 1024 rows.
  EXPECT_EQ(bench.shell.imageViewRows, 1024U);
  EXPECT_EQ(Count(bench.shell.paneLines, DeviceLine(1, "Chip Data Read out success!")), 1);
  // Four reads of 4096 bytes cover the 16 KB chip; going by the 4 KB image loaded before would
  // have taken one.
  EXPECT_EQ(bench.unit(1).State().counters.chipReads, 4U);

  // No file is loaded in between: the read itself set ImageLoaded, and that lets this Download
  // pass its image check.
  bench.core().Download(FormOptions{});
  bench.Pump();
  EXPECT_EQ(bench.unit(1).State().job, sim::JobStatus::kReady);
  EXPECT_TRUE(bench.shell.boxes.empty());
}

// A read reply that does not carry exactly one block ends the read; nothing of it lands.
TEST(ReadChip, ReplyOfAnotherLengthIsAReadDataError) {
  // One length falls well short of the 4096-byte block and the other is a single byte over it.
  // Each gets a new bench, so the box, gauge and image of the first failure don't carry over.
  for (std::uint32_t len : {100U, 4097U}) {
    sim::UnitConfig config;
    config.faults.readDataLen = len;
    UnitBench bench(1, {config});
    bench.LoadJob();
    // A copy, because AppBuffer is the very buffer a read would fill.
    const std::vector<std::uint8_t> before(bench.core().Image().AppBuffer.begin(),
                                           bench.core().Image().AppBuffer.begin() + 16384);
    bench.core().ReadChip(FormOptions{});
    bench.Pump();
    ASSERT_EQ(bench.shell.boxes.size(), 1U) << len;
    EXPECT_EQ(bench.shell.boxes[0].text, "Read Data Error!");
    EXPECT_TRUE(std::equal(before.begin(), before.end(), bench.core().Image().AppBuffer.begin()));
    EXPECT_TRUE(bench.shell.gauges[0].red);
  }
}

struct FaultCase {
  const char* label;
  // A plain function pointer, so the lambdas passed for it cannot capture anything.
  void (*set)(sim::FaultConfig& faults);
  std::vector<std::string> lines;  // unit 3's lines after its box (if any) was closed
  const char* box;
};

class UnitFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(UnitFault, FailsThatUnitAlone) {
  const FaultCase& c = GetParam();
  std::vector<sim::UnitConfig> configs(4);
  // The array starts at 0, so configs[2] belongs to unit 3; the other three keep their default
  // configuration.
  c.set(configs[2].faults);
  UnitBench bench(4, configs);
  bench.LoadJob();
  bench.core().Download(FormOptions{});
  bench.Run(600);
  if (c.box != nullptr) {
    ASSERT_EQ(bench.shell.boxes.size(), 1U);
    EXPECT_EQ(bench.shell.boxes[0].kind, BoxKind::kError);
    EXPECT_EQ(bench.shell.boxes[0].text, c.box);
    // The status line is written when the box is closed, so this has to come before the pane lines
    // are collected, or the last expected line would be missing.
    bench.shell.boxes[0].onClosed();
  } else {
    EXPECT_TRUE(bench.shell.boxes.empty());
  }
  std::vector<std::string> unit3;
  for (const std::string& line : bench.shell.paneLines) {
    if (line.find("Device 3") != std::string::npos) unit3.push_back(line);
  }
  std::vector<std::string> expected;
  for (const std::string& line : c.lines) expected.push_back(line);
  // Compares just the tail of unit 3's lines. With two lines expected, those are its last two, and
  // the start lines before them don't matter.
  EXPECT_EQ(std::vector<std::string>(unit3.end() - static_cast<std::ptrdiff_t>(expected.size()),
                                     unit3.end()),
            expected);
  EXPECT_TRUE(bench.shell.gauges[2].red);
  for (int n : {1, 2, 4}) {
    EXPECT_EQ(bench.unit(n).State().job, sim::JobStatus::kReady) << n;
    EXPECT_FALSE(bench.shell.gauges[static_cast<std::size_t>(n - 1)].red) << n;
  }
}

// The two cases fail differently, one through a reported status and the other through a damaged
// check word, but both give "Operation Failed!" first and the box's text as a line afterwards.
INSTANTIATE_TEST_SUITE_P(Faults, UnitFault,
                         ::testing::Values(FaultCase{"BadStatus",
                                                     [](sim::FaultConfig& f) {
                                                       f.statusOverrides = {{0x55, 0x2C}};
                                                     },
                                                     {DeviceLine(3, "Operation Failed!"),
                                                      DeviceLine(3, "Write EEP Memory Error!")},
                                                     "Write EEP Memory Error!"},
                                           FaultCase{
                                               "CorruptedCheckWord",
                                               [](sim::FaultConfig& f) { f.corruptEvery = 2; },
                                               {DeviceLine(3, "Operation Failed!"),
                                                DeviceLine(3, "Packet Error!")},
                                               "Packet Error!"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Download, PortThatRefusesTheWriteFailsAtOnce) {
  UnitBench bench(2);
  bench.LoadJob();
  // Closed after the bench has connected the unit, so the core still tries to start it and learns
  // of the loss from the write. Channel 2 must then be free again, and unit 1 must finish its job
  // regardless.
  bench.port(2).Close();  // unplugged between search and click
  bench.core().Download(FormOptions{});
  bench.Pump();
  const auto& lines = bench.shell.paneLines;
  EXPECT_EQ(Count(lines, DeviceLine(2, "Operation Failed!")), 1);
  EXPECT_FALSE(bench.core().Channel(2).Busy);
  EXPECT_EQ(bench.unit(1).State().job, sim::JobStatus::kReady);
}

TEST(Monitoring, SendsEveryConnectedUnitOffLineWithoutTouchingBusy) {
  UnitBench bench(2);
  bench.LoadJob();
  // This Download already sends each unit off line once, so the count of 2 below is one from here
  // and one from the monitoring.
  bench.core().Download(FormOptions{});
  bench.Pump();
  // Without this, front() would give a line of the Download instead of the first monitoring line.
  bench.shell.paneLines.clear();
  bench.core().StartMonitoring();
  bench.Pump();
  EXPECT_EQ(bench.shell.paneLines.front(), InfoLine("Enter to Off-Line Monitoring Mode!"));
  EXPECT_EQ(bench.unit(1).State().counters.offlineRequests, 2U);
  EXPECT_EQ(bench.shell.gauges[0].position, 0);
  // Keeps the count by value, so the comparison after VerifyDownload shows that the unit received
  // no further request.
  const auto requests = bench.unit(1).State().counters.requests;
  bench.core().VerifyDownload();
  bench.Pump();
  EXPECT_EQ(bench.unit(1).State().counters.requests, requests);
}

}  // namespace
}  // namespace velmir::gang::testing
