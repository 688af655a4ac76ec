// What identifies a chip's job and where it was made: the job's SHA-256, the serial-number
// ranges split between the units, and the record's columns that carry both.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "gang/job/sn_split.h"
#include "gang/production/job_digest.h"
#include "link/packet.h"
#include "link/unit_protocol.h"
#include "record/production_record.h"
#include "tests/support/csv_fields.h"
#include "tests/support/wire_decoder.h"
#include "unit_bench.h"

namespace velmir::gang::testing {
namespace {

// A job over records of its own, so that one field at a time can be changed.
struct OwnJob {
  TChipParams chip;
  RangeFields range;
  std::unique_ptr<AppImage> image = std::make_unique<AppImage>();
  Bootloader boot;
  JobSettings settings;
  std::string name = "MT5725xx";
  SnShares shares;
  // Built last, since members are initialised in declaration order and the job dereferences image.
  // The job sees later edits to the other members, so a test can change a field and ask for a new
  // digest without rebuilding it. It also holds the address of shares, so an OwnJob has to stay
  // where it was built.
  Job job{chip, range, *image, boot, settings, name, kEditFilNameText, &shares};

  OwnJob() {
    // Both ends belong to the range, so it covers 256 bytes of the image.
    range.RangeStart = 0x100;
    range.RangeEnd = 0x1FF;
    // Each byte is the low eight bits of its index. The fill runs from 0x000 to 0x3FF, so there is
    // data on both sides of the range as well as inside it.
    for (std::size_t i = 0; i < 0x400; ++i) image->AppBuffer[i] = static_cast<std::uint8_t>(i);
    boot.BootBuffer.fill(0x25);
    // An address other than 0xFFFFFFFF keeps the serial-number feature on for this job.
    settings.SnAddress = 0xFFF0;
    settings.SnStart = 1000;
    settings.SnIncrement = 3;
  }
};

// Known answers tie the function to the standard, so a digest in a record can be recomputed with
// other tools. Comparing the function with itself would not show that.
TEST(JobDigest, IsTheStandardSha256) {
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Whatever decides the chip changes the digest; the random filler and bytes outside the
// range do not.
TEST(JobDigest, FollowsExactlyWhatDecidesTheChip) {
  OwnJob own;
  const std::string base = JobSha256(own.job);
  // SHA-256 gives 32 bytes, written as two hex digits each.
  ASSERT_EQ(base.size(), 64U);
  EXPECT_EQ(JobSha256(own.job), base) << "the settings' filler is left out";

  // These are the nearest bytes outside the range, as 0x100 and 0x1FF below are the outermost ones
  // inside it, so an end that is off by one fails on one side or the other. XOR with 0xFF flips
  // all the bits, so the byte is sure to differ.
  own.image->AppBuffer[0xFF] ^= 0xFF;          // just before the range
  own.image->AppBuffer[0x200] ^= 0xFF;         // just after it
  own.boot.BootBuffer[kBootUsedSize] ^= 0xFF;  // past the bootloader bytes that travel
  EXPECT_EQ(JobSha256(own.job), base);

  // Each entry changes one input that must count. For the bootloader it is the last byte that
  // travels, the neighbour of the one changed above without effect.
  const std::vector<std::function<void(OwnJob&)>> changes = {
      [](OwnJob& j) { j.image->AppBuffer[0x100] ^= 1; },
      [](OwnJob& j) { j.image->AppBuffer[0x1FF] ^= 1; },
      [](OwnJob& j) { j.boot.BootBuffer[kBootUsedSize - 1] ^= 1; },
      [](OwnJob& j) { j.settings.SnStart += 1; },
      [](OwnJob& j) { j.settings.VoltageCode = 0x08; },
      [](OwnJob& j) { j.range.RangeEnd = 0x2FF; },
  };
  // The set starts with the unchanged digest, so an insert fails both when a change leaves the
  // digest alone and when two changes give the same one.
  std::set<std::string> seen{base};
  for (std::size_t i = 0; i < changes.size(); ++i) {
    // A fresh job for each change. On a shared one the changes would pile up, and a field that is
    // left out of the digest could hide behind an earlier change.
    OwnJob changed;
    changes[i](changed);
    EXPECT_TRUE(seen.insert(JobSha256(changed.job)).second) << "change " << i;
  }
}

// One row of the plan table: feature, split, takesPart and increment go in, and the remaining
// fields are the expected plan.
struct PlanCase {
  const char* label;
  bool feature;
  bool split;
  // Index 0 stands for channel 1.
  std::array<bool, 8> takesPart;
  std::uint16_t increment;
  bool sameStart;
  bool refused;
  std::uint8_t units;
  // By channel like takesPart: 0 for a channel without a share, otherwise its place from 1 up to
  // units.
  std::array<std::uint8_t, 8> slots;
};

class SnPlanTest : public ::testing::TestWithParam<PlanCase> {};

// Runs once for each PlanCase and checks the whole plan, so a refused or unsplit plan must also
// leave the shares at zero units and zero slots.
TEST_P(SnPlanTest, SharesTheRangesOrSaysWhy) {
  const PlanCase& c = GetParam();
  SerialNumberOptions sn;
  sn.CheckBoxSN = c.feature;
  sn.SnSplit = c.split;
  JobSettings settings;
  settings.SnIncrement = c.increment;
  const SnPlan plan = PlanSnShares(sn, settings, c.takesPart);
  EXPECT_EQ(plan.sameStart, c.sameStart);
  // Only the presence of a refusal is compared; its wording is printed if the check fails.
  EXPECT_EQ(!plan.refusal.empty(), c.refused) << plan.refusal;
  EXPECT_EQ(plan.shares.units, c.units);
  EXPECT_EQ(plan.shares.slot, c.slots);
}

constexpr std::array<bool, 8> kAll = {true, true, true, true, true, true, true, true};
constexpr std::array<bool, 8> kOne = {false, false, true, false, false, false, false, false};
// Channels 1, 3 and 8 take part, so they get slots 1, 2 and 3.
constexpr std::array<bool, 8> kGaps = {true, false, true, false, false, false, false, true};

// The last two rows sit on either side of the 16-bit limit for the increment that is sent, which
// is the gathered one times the number of units: 8 * 0x1FFF = 0xFFF8 fits, 8 * 0x2000 = 0x10000
// does not. The label becomes part of the test's name, so it must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Plans, SnPlanTest,
    ::testing::Values(
        PlanCase{"FeatureOff", false, true, kAll, 1, false, false, 0, {}},
        PlanCase{"OneUnitNeedsNoSplit", true, true, kOne, 1, false, false, 0, {}},
        PlanCase{"SameStartWithoutSplit", true, false, kAll, 1, true, false, 0, {}},
        PlanCase{"EightUnits", true, true, kAll, 1, false, false, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
        PlanCase{"SlotsSkipIdleChannels",
                 true,
                 true,
                 kGaps,
                 5,
                 false,
                 false,
                 3,
                 {1, 0, 2, 0, 0, 0, 0, 3}},
        PlanCase{"LargestIncrementThatFits",
                 true,
                 true,
                 kAll,
                 0x1FFF,
                 false,
                 false,
                 8,
                 {1, 2, 3, 4, 5, 6, 7, 8}},
        PlanCase{"IncrementPast16BitsRefused", true, true, kAll, 0x2000, false, true, 0, {}}),
    [](const auto& info) { return std::string(info.param.label); });

// A unit starts at SnStart + (slot - 1) * SnIncrement and steps by SnIncrement * units. With 1000,
// 3 and three units, channel 8 has slot 3: it starts at 1000 + 2 * 3 = 1006 and steps by 9. The
// units then give 1000, 1009, then 1003, 1012, then 1006, 1015, which together make up the unsplit
// series.
TEST(SnSplit, UnitKOfNStartsAtItsShareAndStepsByN) {
  OwnJob own;
  own.shares.units = 3;
  own.shares.slot = {1, 0, 2, 0, 0, 0, 0, 3};
  EXPECT_EQ(SettingsOfChannel(own.job, 1).SnStart, 1000U);
  EXPECT_EQ(SettingsOfChannel(own.job, 3).SnStart, 1003U);
  EXPECT_EQ(SettingsOfChannel(own.job, 8).SnStart, 1006U);
  EXPECT_EQ(SettingsOfChannel(own.job, 8).SnIncrement, 9);
  // A channel without a slot is sent the settings as gathered.
  EXPECT_EQ(SettingsOfChannel(own.job, 2), own.settings);
  // Each unit's own settings make its own digest.
  EXPECT_NE(FingerprintOf(own.job, 1).sha256, FingerprintOf(own.job, 3).sha256);
  // The fingerprint carries the channel's own range, not the one gathered for the whole job.
  EXPECT_EQ(FingerprintOf(own.job, 3).snStart, 1003U);
  EXPECT_EQ(FingerprintOf(own.job, 3).snIncrement, 9);
}

// Returns the file's complete lines without their endings. Binary mode keeps the "\r\n" that the
// search relies on, and a file that can't be opened gives no lines.
std::vector<std::string> RecordLines(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::string> lines;
  std::string all = text.str();
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = all.find("\r\n", at);
    // Text after the last line ending is dropped, so a line that is only partly written is not
    // counted.
    if (end == std::string::npos) break;
    lines.push_back(all.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

std::vector<std::string> Fields(const std::string& line) {
  return test::CsvFields(line);
}

class SerialRanges : public ::testing::Test {
 protected:
  // Eight units producing on their own, two good chips each, with the serial numbers on.
  // The released job file the chips' settings came from.
  inline static const std::string kReleasedId = std::string(64, 'b');

  // Sets up eight simulated units, downloads the form's settings and runs until sixteen good chips
  // are counted in all. That total says nothing about how they are spread, so the tests check each
  // unit's own count.
  void Produce(bool split, const std::string& increment = "0x01") {
    std::vector<sim::UnitConfig> configs(8);
    for (sim::UnitConfig& config : configs) config.cycleMs = 100;
    bench = std::make_unique<UnitBench>(8, configs);
    GangCoreTestAccess::UseProduction(bench->core());
    bench->LoadJob();
    bench->core().SetRecordIdentity({"", "Anna", "WO-17"});
    bench->core().SetReleasedJob("Board A", kReleasedId);
    FormOptions form;
    form.sn.CheckBoxSN = true;
    // 0x3E8 is 1000.
    form.sn.SNEdit = "0x3E8";
    form.sn.GainEdit = increment;
    form.sn.SnSplit = split;
    bench->core().Download(form);
    bench->Pump();
    // The limit on rounds ends the loop when no chips come out, as after a refused split.
    for (int round = 0; round < 200 && bench->core().Board().TotalOk() < 16; ++round) {
      bench->Run(5);
    }
  }

  // Null until Produce has run.
  std::unique_ptr<UnitBench> bench;
};

// Split: sixteen distinct numbers from eight units in two cycles each, and each record line's
// sn_start and sn_increment give that chip's number.
TEST_F(SerialRanges, SplitRangesGiveEveryChipItsOwnNumber) {
  // A fatal failure inside Produce only returns from Produce, so it has to be caught here before
  // the bench is used.
  ASSERT_NO_FATAL_FAILURE(Produce(true));
  ASSERT_GE(bench->core().Board().TotalOk(), 16);
  std::set<std::uint32_t> numbers;
  // Counts each number handed out, repeats included, for the comparison with the set below.
  std::size_t given = 0;
  for (int n = 1; n <= 8; ++n) {
    const sim::UnitState& unit = bench->unit(n).State();
    // What the unit stored, read through the tests' own field table.
    EXPECT_EQ(test::wire::SettingsNumber(unit.settings, "SnStart"), 0x3E8U + (n - 1)) << n;
    // The form's increment of 1 times eight units.
    EXPECT_EQ(test::wire::SettingsNumber(unit.settings, "SnIncrement"), 8U) << n;
    const std::vector<std::uint32_t>& mine = unit.serials.given;
    ASSERT_GE(mine.size(), 2U) << n;
    given += mine.size();
    numbers.insert(mine.begin(), mine.end());
  }
  // The set drops repeats, so the two sizes match only if no number came twice, within a unit or
  // between two of them.
  EXPECT_EQ(numbers.size(), given) << "a number was given twice";
  // The first number of unit 1 and the second of unit 8, which is 1007 + 8 = 1015.
  EXPECT_TRUE(numbers.count(0x3E8) == 1 && numbers.count(0x3E8 + 15) == 1);
  const std::vector<std::string>& pane = bench->shell.paneLines;
  EXPECT_EQ(std::count_if(pane.begin(), pane.end(),
                          [](const std::string& l) { return l.ends_with(kSameSerialWarning); }),
            0);

  const auto lines = RecordLines(bench->dir / "Production_2020-03-31.csv");
  // The header and at least sixteen good chips.
  ASSERT_GE(lines.size(), 17U);
  const std::vector<std::string> header = Fields(lines[0]);
  ASSERT_EQ(header.size(), 24U);
  // The traceability columns follow the first fifteen. The indexes used below depend on this
  // order, so it is pinned before any row is read.
  EXPECT_EQ(
      std::vector<std::string>(header.begin() + 15, header.end()),
      (std::vector<std::string>{"station", "operator", "work_order", "job_sha256", "usb_serial",
                                "sn_start", "sn_increment", "job_name", "job_id"}));
  std::map<int, int> goodSoFar;  // by channel
  std::set<std::string> digests;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> f = Fields(lines[i]);
    ASSERT_EQ(f.size(), 24U) << lines[i];
    const int channel = std::stoi(f[1]);
    EXPECT_EQ(f[15], record::HostStationName());
    EXPECT_EQ(f[16], "Anna");
    EXPECT_EQ(f[17], "WO-17");
    EXPECT_EQ(f[18].size(), 64U);
    digests.insert(f[18]);
    EXPECT_EQ(f[19], "") << "memory ports have no USB serial number";
    // All eight channels take part, so the slot equals the channel: channel 8 must show 1007, in
    // decimal.
    EXPECT_EQ(f[20], std::to_string(0x3E8 + channel - 1));
    EXPECT_EQ(f[21], "8");
    EXPECT_EQ(f[22], "Board A");
    EXPECT_EQ(f[23], kReleasedId);
    // Other results still had their columns checked above, but they don't move the count of good
    // chips.
    if (f[4] != "6") continue;
    // The k-th good chip of a unit: sn_start + (k-1) * sn_increment.
    const int k = goodSoFar[channel]++;
    const auto& mine = bench->unit(channel).State().serials.given;
    // k counts from 0 here, so it is also the index into the unit's list. For channel 8 and k = 1
    // the row gives 1007 + 1 * 8 = 1015.
    ASSERT_LT(static_cast<std::size_t>(k), mine.size());
    EXPECT_EQ(mine[static_cast<std::size_t>(k)],
              static_cast<std::uint32_t>(std::stoul(f[20]) + k * std::stoul(f[21])));
  }
  // The start number is part of the settings that are digested, so eight different starts make
  // eight digests. This also shows that each channel has a row in the record.
  EXPECT_EQ(digests.size(), 8U) << "each unit's own settings, its own digest";
}

// Without the split each unit starts at 1000 and steps by 1, so the same numbers come from all
// eight.
TEST_F(SerialRanges, WithoutSplitTheUnitsCollideAndThePaneSaysSo) {
  ASSERT_NO_FATAL_FAILURE(Produce(false));
  std::set<std::uint32_t> numbers;
  for (int n = 1; n <= 8; ++n) {
    const auto& mine = bench->unit(n).State().serials.given;
    ASSERT_GE(mine.size(), 2U);
    EXPECT_EQ(mine[0], 0x3E8U);
    numbers.insert(mine.begin(), mine.end());
  }
  EXPECT_LT(numbers.size(), 16U);
  const std::vector<std::string>& pane = bench->shell.paneLines;
  // One warning for the whole download, not one per unit.
  EXPECT_EQ(std::count_if(pane.begin(), pane.end(),
                          [](const std::string& l) { return l.ends_with(kSameSerialWarning); }),
            1);
}

// Eight units at an increment of 0x2000 would need a step of 65536, one more than 16 bits hold.
TEST_F(SerialRanges, ASplitPast16BitsIsRefusedAndNothingIsSent) {
  ASSERT_NO_FATAL_FAILURE(Produce(true, "0x2000"));
  ASSERT_EQ(bench->shell.boxes.size(), 1U);
  // Looks only for the limit, so the rest of the message can be reworded.
  EXPECT_NE(bench->shell.boxes[0].text.find("65535"), std::string::npos)
      << bench->shell.boxes[0].text;
  for (int n = 1; n <= 8; ++n) {
    // The refusal comes before anything starts, so no unit is left with settings that the others
    // lack.
    EXPECT_EQ(bench->unit(n).State().counters.downloadStarts, 0U) << n;
  }
}

// The record names a serial range only for a job that sends serial numbers: the feature is off
// when no address is sent.
TEST(JobDigest, NamesTheSerialRangeOnlyWhenTheFeatureIsOn) {
  OwnJob own;
  const record::JobFingerprint on = FingerprintOf(own.job, 1);
  // Both must hold a value before they are dereferenced below.
  ASSERT_TRUE(on.snStart && on.snIncrement);
  EXPECT_EQ(*on.snStart, 1000U);
  EXPECT_EQ(*on.snIncrement, 3U);
  // This value stands for no address, which turns the feature off. The start and increment stay
  // set, so their absence below comes from the address alone.
  own.settings.SnAddress = 0xFFFFFFFF;
  const record::JobFingerprint off = FingerprintOf(own.job, 1);
  EXPECT_FALSE(off.snStart);
  EXPECT_FALSE(off.snIncrement);
}

// Every column the record's header names holds that field: a reader that goes by the header
// (the shift report, the central store) finds each value under its own name, the serial range
// and the digest included.
TEST(ProductionRecordColumns, EachNamedColumnHoldsItsField) {
  // No two fields share a value in the line, so a swapped pair of columns can't go unnoticed.
  record::ProductionEntry entry;
  entry.isoTime = "2026-12-18T06:30:00+01:00";
  entry.channel = 6;
  entry.port = "sim6";
  entry.unitName = "Unit six";
  entry.resultCode = 0x31;
  entry.resultText = "Failed : Error=0x31!";
  entry.channelOk = 11;
  entry.channelNg = 12;
  entry.totalOk = 13;
  entry.totalNg = 14;
  // The start of 70000 is above 65535, so a start cut to 16 bits would show.
  entry.job = record::JobFingerprint{"MT5725xx",           15000, 0xBEEF, 0x0A0B, 0x0012,
                                     std::string(64, 'd'), 70000, 3};
  entry.job->jobName = "Board A";
  entry.job->jobId = std::string(64, 'e');
  entry.identity = {"line-6", "Anna", "WO-6"};
  entry.usbSerial = "A10K6Z";
  const std::vector<std::string> names =
      velmir::test::CsvFields(std::string(record::ProductionRecordHeader()));
  const std::vector<std::string> values =
      velmir::test::CsvFields(record::ProductionRecordLine(entry));
  // The columns are paired by position below, so both lists must be equally long.
  ASSERT_EQ(names.size(), values.size());
  std::map<std::string, std::string> line;
  // A name that came twice in the header would overwrite its first value and leave the map one
  // entry short, which the comparison catches.
  for (std::size_t i = 0; i < names.size(); ++i) line[names[i]] = values[i];
  // The result code is written in decimal, 0x31 as 49, while the checksums are four hex digits
  // with leading zeros.
  const std::map<std::string, std::string> expected = {{"time", entry.isoTime},
                                                       {"channel", "6"},
                                                       {"port", "sim6"},
                                                       {"unit", "Unit six"},
                                                       {"result_code", "49"},
                                                       {"result_text", entry.resultText},
                                                       {"channel_ok", "11"},
                                                       {"channel_ng", "12"},
                                                       {"total_ok", "13"},
                                                       {"total_ng", "14"},
                                                       {"chip", "MT5725xx"},
                                                       {"data_size", "15000"},
                                                       {"image_crc", "0xBEEF"},
                                                       {"image_sum", "0x0A0B"},
                                                       {"boot_crc", "0x0012"},
                                                       {"station", "line-6"},
                                                       {"operator", "Anna"},
                                                       {"work_order", "WO-6"},
                                                       {"job_sha256", std::string(64, 'd')},
                                                       {"usb_serial", "A10K6Z"},
                                                       {"sn_start", "70000"},
                                                       {"sn_increment", "3"},
                                                       {"job_name", "Board A"},
                                                       {"job_id", std::string(64, 'e')}};
  // Comparing maps ignores the column order but fails on a missing, extra or renamed column.
  EXPECT_EQ(line, expected);
}

}  // namespace
}  // namespace velmir::gang::testing
