// Serial numbers in the simulated unit: the form each flag combination writes, consecutive
// numbers for the good chips of off-line production and of PC-driven runs, and the dump's
// list.
#include <gtest/gtest.h>

#include <algorithm>

#include "job_rig.h"
#include "sim/serial_number.h"

namespace velmir::sim {
namespace {

using testing::Bytes;
using testing::Job;
using testing::MakeJob;
using testing::Ms;
using testing::Rig;

TEST(SerialNumberBytes, FollowTheFlags) {
  using B = std::array<std::uint8_t, 4>;
  // Flag 0x01 selects four ASCII characters and 0x08 decimal digits. ASCII puts the highest digit
  // first, while binary and BCD put the lowest byte first. A short number is filled up with zeros,
  // 42 being 0x2A and so 002A; a long one keeps its last digits, so 123456 becomes 3456.
  const struct {
    std::uint32_t number;
    std::uint8_t flags;
    B bytes;
  } cases[] = {
      {0x12345678, 0x00, B{0x78, 0x56, 0x34, 0x12}},  // binary, little-endian
      {0x12345678, 0x20, B{0x78, 0x56, 0x34, 0x12}},  // the quantity bit changes nothing
      {12345678, 0x08, B{0x78, 0x56, 0x34, 0x12}},    // packed BCD, little-endian
      {4294967295, 0x08, B{0x95, 0x72, 0x96, 0x94}},  // its last eight digits
      {42, 0x09, B{'0', '0', '4', '2'}},              // ASCII, decimal
      {123456, 0x29, B{'3', '4', '5', '6'}},
      {42, 0x01, B{'0', '0', '2', 'A'}},  // ASCII, hexadecimal
      {0xABCDEF, 0x01, B{'C', 'D', 'E', 'F'}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SerialNumberBytes(c.number, c.flags), c.bytes) << c.number << " " << +c.flags;
  }
}

Job SerialJob(std::uint8_t flags, std::uint32_t address, std::uint32_t start,
              std::uint16_t increment) {
  // An 8 KB application, so the addresses 0x100 and 0x1FF0 used below lie inside it and the number
  // replaces application bytes.
  Job job = MakeJob({8, 3072, flags, 1000, "MT5715xx", 3});
  job.options.SnAddress = address;
  job.options.SnStart = start;
  job.options.SnIncrement = increment;
  return job;
}

std::uint32_t NumberAt(const UnitState& state, std::size_t address) {
  std::uint32_t value = 0;
  // Runs from the highest byte down to the lowest, undoing the little-endian order: F0 FF FF FF in
  // memory gives 0xFFFFFFF0. The decrement inside the condition lets the unsigned k reach 0 and
  // still end the loop.
  for (std::size_t k = 4; k-- > 0;) value = value << 8 | state.chipMemory[address + k];
  return value;
}

// Off-line production: every good chip gets the next number, failed chips use none.
TEST(SerialNumbers, GoodChipsOfflineGetConsecutiveNumbers) {
  UnitConfig config;
  config.cycleMs = 100;
  config.failRate = 0.4;
  config.seed = 5;
  Rig rig(config);
  // The start lies close to the top of 32 bits so that the numbering wraps after a few chips.
  const Job job = SerialJob(0x00, 0x100, 0xFFFFFFF0, 7);
  ASSERT_EQ(rig.Download(job), std::vector<std::uint8_t>(4, 0));
  rig.unit->Feed(testing::ControlPacket(link::kCmdStartOffline), rig.now);
  // Stops 1 ms short of a multiple of the 100 ms cycle, so the count does not hang on whether a
  // cycle ending at that very moment is included.
  rig.RunUntil(Ms(3000 - 1));

  const UnitState& state = rig.unit->State();
  const std::uint64_t good = state.counters.cyclesOk;
  // At least four good chips are needed, as the list checked below names the first four. The
  // failures are needed to show that they leave no gap in the numbers.
  ASSERT_GT(good, 3U);
  ASSERT_GT(state.counters.cyclesFailed, 3U);
  ASSERT_EQ(state.serials.given.size(), good);
  for (std::size_t k = 0; k < good; ++k) {
    // The cast wraps the sum as the unit does: for k = 3, 0xFFFFFFF0 + 21 becomes 0x00000005.
    EXPECT_EQ(state.serials.given[k], static_cast<std::uint32_t>(0xFFFFFFF0 + 7 * k)) << k;
  }
  EXPECT_EQ(NumberAt(state, 0x100), state.serials.given.back());
  EXPECT_EQ(state.chipMemory[0x104], job.app[0x104]) << "only four bytes are written";

  const std::string list = DescribeSerialNumbers(state);
  EXPECT_EQ(list.rfind("serial numbers given " + std::to_string(good) + ", next 0x", 0), 0U);
  EXPECT_NE(list.find("\n1 0xFFFFFFF0\n2 0xFFFFFFF7\n3 0xFFFFFFFE\n4 0x00000005\n"),
            std::string::npos)
      << list;
}

// Programs one chip under PC control; 0x86 follows only a good run, as the gang sends it.
bool ProgramOne(Rig& rig, const Job& job) {
  // A run turned away at the bootloader ends here without 0x86, and the caller then expects no
  // number to be used.
  if (rig.StatusOf(testing::ProgramBoot(job)) != 0) return false;
  for (std::uint16_t kb = 0; kb < job.chip.MemSizeKB; kb += 4) {
    if (rig.StatusOf(testing::ProgramBlock(job, kb)) != 0) return false;
  }
  rig.Send(testing::ControlPacket(link::kCmdEndProgram));
  return true;
}

TEST(SerialNumbers, PcDrivenRunsUseTheStoredJobsNumbers) {
  UnitConfig config;
  config.failRate = 0.5;
  config.seed = 3;
  Rig rig(config);
  // Starting at 98 makes the third good chip carry into a new digit: 0098, 0099, 0100. Flags 0x09
  // give decimal ASCII, and 0x1FF0 is 16 bytes before the end of the 8 KB application.
  const Job job = SerialJob(0x09, 0x1FF0, 98, 1);
  ASSERT_EQ(rig.Download(job), std::vector<std::uint8_t>(4, 0));
  std::vector<std::string> texts;
  int good = 0;
  for (int run = 0; run < 12; ++run) {
    if (!ProgramOne(rig, job)) continue;
    ++good;
    const auto& chip = rig.unit->State().chipMemory;
    // The four characters are copied now because the next run programs the same chip memory again.
    texts.emplace_back(chip.begin() + 0x1FF0, chip.begin() + 0x1FF4);
  }
  // More than two good runs reach the carry to 0100, and fewer than twelve mean that a failed run
  // lay among them.
  ASSERT_GT(good, 2);
  ASSERT_LT(good, 12);
  for (int k = 0; k < good; ++k) {
    char expected[16];
    std::snprintf(expected, sizeof expected, "%04d", 98 + k);
    EXPECT_EQ(texts[static_cast<std::size_t>(k)], expected);
  }
  // An 0x86 with no run before it gives no number.
  rig.Send(testing::ControlPacket(link::kCmdEndProgram));
  EXPECT_EQ(rig.unit->State().serials.count, static_cast<std::uint64_t>(good));
}

TEST(SerialNumbers, OffOrOutsideTheChipWritesNothing) {
  UnitConfig config;
  config.cycleMs = 100;
  // 0xFFFFFFFF switches serial numbers off. 0x10000 is the first address behind the 64 KB chip, so
  // there the numbers are counted but nothing is written.
  for (const std::uint32_t address : {0xFFFFFFFFU, 0x10000U}) {
    Rig rig(config);
    const Job job = SerialJob(0x00, address, 1, 1);
    ASSERT_EQ(rig.Download(job), std::vector<std::uint8_t>(4, 0));
    rig.unit->Feed(testing::ControlPacket(link::kCmdStartOffline), rig.now);
    // Two cycles of 100 ms are complete by 250 ms and the third is half way.
    rig.RunUntil(Ms(250));
    const UnitState& state = rig.unit->State();
    ASSERT_EQ(state.counters.cyclesOk, 2U);
    EXPECT_TRUE(std::equal(job.app.begin(), job.app.end(), state.chipMemory.begin()));
    // The application takes 8192 bytes; a number written anywhere behind it would show up here.
    EXPECT_TRUE(std::all_of(state.chipMemory.begin() + 8192, state.chipMemory.end(),
                            [](std::uint8_t b) { return b == kErasedByte; }));
    const bool on = address != 0xFFFFFFFF;
    EXPECT_EQ(state.serials.count, on ? 2U : 0U) << "a number outside the chip is still used";
    EXPECT_EQ(
        DescribeSerialNumbers(state).rfind(on ? "serial numbers given 2" : "serial numbers off", 0),
        0U);
  }
}

// A new download starts the numbering again from its start value.
TEST(SerialNumbers, ANewDownloadStartsAgain) {
  UnitConfig config;
  config.cycleMs = 100;
  Rig rig(config);
  const Job job = SerialJob(0x00, 0x0, 50, 2);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(rig.Download(job), std::vector<std::uint8_t>(4, 0));
    rig.unit->Feed(testing::ControlPacket(link::kCmdStartOffline), rig.now);
    // The same rig runs both rounds and its clock goes on, so the end is counted from the present
    // time and not from 0.
    rig.RunUntil(rig.now + Ms(250));
    rig.Take();  // the info packets
    // Comparing the full list shows that the second download also clears the numbers of the first;
    // otherwise it would hold four entries.
    EXPECT_EQ(rig.unit->State().serials.given, (std::vector<std::uint32_t>{50, 52})) << round;
  }
}

}  // namespace
}  // namespace velmir::sim
