// Programming under PC control (0x93, then 0x95 blocks, then 0x86) and reading the chip back
// with 0x9B, as the gang programmer's Program and Read Chip run them.
#include <gtest/gtest.h>

#include "job_rig.h"

namespace velmir::sim {
namespace {

using testing::Bytes;
using testing::Job;
using testing::MakeJob;
using testing::ProgramBlock;
using testing::ProgramBoot;
using testing::ReadBlock;
using testing::Rig;

// Runs Program for job: 0x93 with the bootloader, 0x95 for every application block, 0x86.
std::vector<std::uint8_t> Program(Rig& rig, const Job& job) {
  std::vector<std::uint8_t> statuses;
  statuses.push_back(rig.StatusOf(ProgramBoot(job)));
  // Blocks are 4 KB, so kb moves in steps of 4. The first status other than 0 ends the loop and
  // stays last in the list, which makes the list shorter than that of a good run.
  for (std::uint16_t kb = 0; kb < job.chip.MemSizeKB && statuses.back() == 0; kb += 4) {
    statuses.push_back(rig.StatusOf(ProgramBlock(job, kb)));
  }
  // Sent whether or not the blocks went through, and the unit gives no reply to it.
  EXPECT_TRUE(rig.Send(testing::ControlPacket(link::kCmdEndProgram)).empty());
  return statuses;
}

TEST(Program, ReadBackGivesWhatWasProgrammed) {
  const Job job = MakeJob({16, 4096, 0, 0, "MT5725xx", 8});
  Rig rig;
  // One status for the bootloader and 16 / 4 = 4 for the blocks.
  EXPECT_EQ(Program(rig, job), std::vector<std::uint8_t>(5, 0));
  EXPECT_EQ(rig.unit->State().counters.endProgramRequests, 1U);
  EXPECT_TRUE(std::equal(job.boot.begin(), job.boot.end(), rig.unit->State().chipBoot.begin()));

  // Read Chip over the whole 64 KB: the image, then erased flash.
  Bytes readBack;
  // Reads past the 16 KB of the job on purpose, up to the last block at 60, so that the erased
  // part is covered as well.
  for (std::uint16_t kb = 0; kb < 64; kb += 4) {
    const auto replies = rig.Send(ReadBlock(job, kb));
    ASSERT_EQ(replies.size(), 1U);
    const Bytes& p = replies[0].packet;
    EXPECT_EQ(replies[0].status, 0);  // a data reply
    EXPECT_EQ(p[link::kOffCommand], link::kCmdReadBlock);
    EXPECT_EQ(link::GetU16(p, link::kOffParam), kb);
    ASSERT_EQ(link::GetU16(p, link::kOffDataLen), 4096);
    // 8 bytes of header, 4096 of data and a check word of 2. The data is cut out below with the
    // same 8.
    ASSERT_EQ(p.size(), 4106U);
    readBack.insert(readBack.end(), p.begin() + 8, p.begin() + 8 + 4096);
  }
  EXPECT_TRUE(std::equal(job.app.begin(), job.app.end(), readBack.begin()));
  EXPECT_TRUE(std::all_of(readBack.begin() + 16384, readBack.end(),
                          [](std::uint8_t b) { return b == kErasedByte; }));
}

TEST(Program, EveryRunStartsOnABlankChip) {
  // The larger job has to run first: what it leaves above 8 KB is what the second run must clear.
  const Job big = MakeJob({16, 4096, 0, 0, "MT5725xx", 8});
  const Job small = MakeJob({8, 2048, 0, 0, "MT5705xx", 9});
  Rig rig;
  Program(rig, big);
  Program(rig, small);
  const UnitState& state = rig.unit->State();
  EXPECT_TRUE(std::equal(small.app.begin(), small.app.end(), state.chipMemory.begin()));
  // The first byte behind the 8 KB job, which the 16 KB job had programmed.
  EXPECT_EQ(state.chipMemory[8192], kErasedByte);
  EXPECT_EQ(state.counters.bootPrograms, 2U);
  // 16 / 4 + 8 / 4 = 6 blocks over both runs.
  EXPECT_EQ(state.counters.blockPrograms, 6U);
}

TEST(Program, BlocksOutsideTheChipOrOfTheWrongLengthAreRefused) {
  const Job job = MakeJob({});
  Rig rig;
  const std::uint8_t err = link::kUnitDataPacketError;
  // A 4 KB block at 62 would end at 66 KB, past the 64 KB chip. The read below starts right at the
  // chip's end.
  EXPECT_EQ(rig.StatusOf(ProgramBlock(job, 62)), err);
  EXPECT_EQ(rig.StatusOf(ReadBlock(job, 64)), err);
  for (std::uint8_t command :
       {link::kCmdProgramBoot, link::kCmdProgramBlock, link::kCmdReadBlock}) {
    // A built request cut to a bare block, without its settings.
    Bytes cut = testing::ProgramBootPacket(job);
    cut[link::kOffCommand] = command;
    cut.resize(link::kHeaderSize + link::kJobBlockSize);
    // The length field is set to the bytes that remain after the header, so it agrees with the
    // shortened packet and the refusal comes from what was cut off.
    link::PutU16(cut, link::kOffDataLen, link::kJobBlockSize);
    EXPECT_EQ(rig.StatusOf(testing::Frame(cut)), err) << +command;
  }
  // The last block that fits, as 60 + 4 = 64. It also shows that the refusals before it do not
  // stop the unit from taking a good request.
  EXPECT_EQ(rig.StatusOf(ProgramBlock(job, 60)), 0);
}

TEST(Program, FailRateTurnsAwayRunsAtTheBootloader) {
  const Job job = MakeJob({});
  UnitConfig config;
  config.failRate = 1.0;
  Rig rig(config);
  EXPECT_EQ(rig.StatusOf(ProgramBoot(job)), link::kUnitInterfaceError);
  // A run that fails here leaves the boot area erased, so the failure is decided before anything
  // is written to it.
  EXPECT_EQ(rig.unit->State().chipBoot[0], kErasedByte);
  EXPECT_EQ(rig.unit->State().counters.programFailures, 1U);
  // The blocks themselves never fail.
  EXPECT_EQ(rig.StatusOf(ProgramBlock(job, 0)), 0);

  // Builds a new rig on each call, so the draws start over from the seed and two calls with the
  // same seed can be compared.
  auto statuses = [&](std::uint64_t seed) {
    UnitConfig c;
    c.failRate = 0.5;
    c.seed = seed;
    Rig r(c);
    std::vector<std::uint8_t> out;
    for (int k = 0; k < 16; ++k) {
      out.push_back(r.StatusOf(ProgramBoot(job)));
    }
    return out;
  };
  const auto first = statuses(21);
  EXPECT_EQ(statuses(21), first);
  // Both outcomes have to occur among the 16 tries. With independent draws at 0.5 a seed giving
  // one outcome throughout is a 2 in 65536 case.
  EXPECT_NE(std::count(first.begin(), first.end(), 0), 0);
  EXPECT_NE(std::count(first.begin(), first.end(), link::kUnitInterfaceError), 0);
}

TEST(Program, EndProgramNotInControlFormIsCountedApart) {
  Rig rig;
  Bytes packet(link::kControlLen);
  link::BuildControlPacket(link::kCmdEndProgram, packet);
  // Starts from a well-formed control packet and spoils one parameter byte, so the command is
  // still 0x86 while the form is wrong.
  packet[link::kOffParam] = 'X';
  EXPECT_TRUE(rig.Send(testing::Frame(packet)).empty());
  EXPECT_EQ(rig.unit->State().counters.badControlPackets, 1U);
  EXPECT_EQ(rig.unit->State().counters.endProgramRequests, 0U);
}

}  // namespace
}  // namespace velmir::sim

namespace velmir::sim {
namespace {

// A chip that already holds something reads back as it is, the rest erased.
TEST(Program, ReadGivesTheChipContentItStartedWith) {
  const testing::Job job = testing::MakeJob({16, 4096, 0, 0, "MT5725xx", 8});
  UnitConfig config;
  // A period of 251 makes the two blocks differ: address 4096 holds 4096 % 251 = 80. Counting
  // modulo 256 would make each 4 KB block look the same and hide a read from the wrong block.
  for (std::size_t k = 0; k < 6000; ++k)
    config.chipContent.push_back(static_cast<std::uint8_t>(k % 251));
  Rig rig(config);
  // The content ends inside the second block, at offset 6000 - 4096 = 1904, so that reply holds
  // both content and erased bytes.
  for (std::uint16_t kb : {0, 4}) {
    const auto replies = rig.Send(testing::ReadBlock(job, kb));
    ASSERT_EQ(replies.size(), 1U);
    const Bytes& p = replies[0].packet;
    for (std::size_t k = 0; k < 4096; ++k) {
      const std::size_t address = kb * 1024U + k;
      const std::uint8_t want =
          address < 6000 ? static_cast<std::uint8_t>(address % 251) : kErasedByte;
      ASSERT_EQ(p[link::kOffData + k], want) << address;
    }
  }
}

// Faults for the PC's checks: a read reply of another length, a request answered twice.
TEST(Program, FaultsShapeTheReplies) {
  const testing::Job job = testing::MakeJob({16, 4096, 0, 0, "MT5725xx", 8});
  // One length far too short and one a single byte over the 4096 asked for.
  for (std::uint32_t len : {100U, 4097U}) {
    UnitConfig config;
    config.faults.readDataLen = len;
    Rig rig(config);
    const auto replies = rig.Send(testing::ReadBlock(job, 0));
    ASSERT_EQ(replies.size(), 1U) << len;
    EXPECT_EQ(replies[0].status, 0) << "a good data reply, only of another length";
    EXPECT_EQ(link::GetU16(replies[0].packet, link::kOffDataLen), len);
    // The packet really has the altered length, so header and size agree and the reply can only be
    // told apart by comparing it with the request.
    EXPECT_EQ(replies[0].packet.size(), link::kHeaderSize + len + link::kCheckWordSize);
  }
  UnitConfig twice;
  twice.faults.answerTwice = link::kCmdProgramBoot;
  twice.faults.corruptEvery = 2;  // the second copy's check word is spoilt, the first is not
  Rig rig(twice);
  const auto replies = rig.Send(testing::ProgramBoot(job));
  ASSERT_EQ(replies.size(), 2U);
  EXPECT_EQ(replies[0].status, 0);
  EXPECT_EQ(replies[1].status, link::kResultCheckMismatch);
  // This is the third reply of the rig. Spoiling each second one hits the copy above and leaves
  // this one good.
  EXPECT_EQ(rig.StatusOf(testing::ProgramBlock(job, 0)), 0) << "other requests once";
}

}  // namespace
}  // namespace velmir::sim
