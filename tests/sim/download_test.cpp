// The job download as the gang programmer runs it: download start, application blocks,
// bootloader block, and what the unit stores and checks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "job_rig.h"
#include "sim/dump.h"

namespace velmir::sim {
namespace {

using testing::Bytes;
using testing::Frame;
using testing::Job;
using testing::JobShape;
using testing::MakeJob;
using testing::Ms;
using testing::Rig;

constexpr std::uint8_t kOk = link::kUnitOk;

// One job that must download cleanly: the shape MakeJob builds it from, and the name the unit is
// expected to hold afterwards, which can differ from the name in the shape.
struct GoodCase {
  const char* label;
  JobShape shape;
  // Compared as a whole 16-byte array, not as a C string, so the padding after a short name counts
  // too.
  std::array<char, 16> storedName;
};

class GoodDownload : public ::testing::TestWithParam<GoodCase> {};

// Runs a complete download on a fresh rig, then compares the unit's state with both the job and
// the settings bytes that the rig noted while sending.
TEST_P(GoodDownload, EveryBlockIsAcceptedAndTheJobStoredAsSent) {
  const GoodCase& c = GetParam();
  const Job job = MakeJob(c.shape);
  Rig rig;
  const auto statuses = rig.Download(job);
  // One status answers the download start, one each 4 KB application block and one the bootloader
  // block: 8 KB gives 2 + 8 / 4 = 4 statuses, 64 KB gives 18.
  EXPECT_EQ(statuses, std::vector<std::uint8_t>(2 + c.shape.memKb / 4, kOk));

  const UnitState& state = rig.unit->State();
  EXPECT_EQ(state.job, JobStatus::kReady);
  EXPECT_TRUE(state.settingsReceived);
  EXPECT_TRUE(std::equal(rig.sentSettings.begin(), rig.sentSettings.end(), state.settings.begin()));
  EXPECT_EQ(link::GetU16(state.settings, link::kSetMemSizeKB), c.shape.memKb);
  EXPECT_EQ(link::GetU16(state.settings, link::kSetImageCrc), job.image->ImageCrc);
  EXPECT_EQ(link::GetU16(state.settings, link::kSetBootSize), c.shape.bootSize);
  EXPECT_EQ(state.chipName, c.storedName);
  // The bootloader is stored directly behind the application, so the application's size is also
  // the bootloader's offset in the storage.
  const auto app = job.app.size();
  EXPECT_TRUE(std::equal(job.app.begin(), job.app.end(), state.jobStorage.begin()));
  EXPECT_TRUE(std::equal(job.boot.begin(), job.boot.end(), state.jobStorage.begin() + app));
  // The bootloader takes a full 4096-byte block whatever its BootSize. For the 8 KB job the erased
  // part therefore starts at 8192 + 4096 = 12288.
  EXPECT_TRUE(std::all_of(state.jobStorage.begin() + app + 4096, state.jobStorage.end(),
                          [](std::uint8_t b) { return b == kErasedByte; }));
  // The download start is not counted as a block: an 8 KB job writes two application blocks and
  // the bootloader, 3 in all.
  EXPECT_EQ(state.counters.blocksWritten, c.shape.memKb / 4 + 1U);
  EXPECT_EQ(state.counters.jobsReady, 1U);
}

// Builds the expected name field: at most 16 characters, the rest zero. A name of exactly 16
// characters fills the array and leaves no terminating NUL.
std::array<char, 16> Name(const char* text) {
  std::array<char, 16> name{};
  for (std::size_t i = 0; i < 16 && text[i] != '\0'; ++i) name[i] = text[i];
  return name;
}

// The sizes run from 4 KB, a single application block, to 64 KB. The last two cases fix the edges
// of the name: an empty one is stored as "?", and one of 17 characters loses its last.
INSTANTIATE_TEST_SUITE_P(
    Jobs, GoodDownload,
    ::testing::Values(GoodCase{"Mt5715", {8, 3072, 0, 1000, "MT5715xx", 1}, Name("MT5715xx")},
                      GoodCase{"Mt5725", {16, 4096, 0, 1000, "MT5725xx", 2}, Name("MT5725xx")},
                      GoodCase{"Mt58Full", {64, 2560, 0, 1000, "MT5815", 3}, Name("MT5815")},
                      GoodCase{"NoBootBytesEmptyName", {4, 0, 0, 1000, "", 4}, Name("?")},
                      GoodCase{"SixteenCharName",
                               {12, 2048, 0, 1000, "ABCDEFGHIJKLMNOPQ", 5},
                               Name("ABCDEFGHIJKLMNOP")}),
    [](const auto& info) { return std::string(info.param.label); });

// The same param scrambles the packet and travels in it, so the unit can undo the scrambling with
// a value other than zero and gets as far as opening the job.
TEST(Download, ParamOtherThanZeroIsUsedForTheScrambling) {
  const Job job = MakeJob({});
  Rig rig;
  gang::PseudoRandom rng(3);
  EXPECT_EQ(rig.StatusOf(Frame(testing::DownloadStart(job, rng, 0x1234))), kOk);
  EXPECT_EQ(rig.unit->State().job, JobStatus::kReceiving);
}

// A download start with one byte changed after it was built (and a good check word).
struct StartCase {
  const char* label;
  std::size_t offset;  // packet offset whose plain byte is flipped
  // Also decides the state expected afterwards: kOk means that the job was opened, any other
  // status that nothing was.
  std::uint8_t status;
};

class CorruptedStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(CorruptedStart, IsAnsweredByItsCheck) {
  const StartCase& c = GetParam();
  const Job job = MakeJob({});
  gang::PseudoRandom rng(9);
  Bytes packet = testing::DownloadStart(job, rng);
  // With plain byte p and key byte k, (p ^ k) ^ 1 equals (p ^ 1) ^ k, so the unit descrambles to p
  // with its lowest bit flipped and needs no rebuilt packet.
  packet[c.offset] ^= 0x01;  // scrambling is an XOR: the plain byte flips as well
  Rig rig;
  EXPECT_EQ(rig.StatusOf(Frame(packet)), c.status);
  const UnitState& state = rig.unit->State();
  EXPECT_EQ(state.job, c.status == kOk ? JobStatus::kReceiving : JobStatus::kNone);
  EXPECT_EQ(state.settingsReceived, c.status == kOk);
  if (c.status != kOk) {
    // Nothing was opened, so a block has nowhere to go.
    EXPECT_EQ(rig.StatusOf(testing::MainBlock(job, 0)), link::kUnitCommandExecuteError);
  }
}

// The tag is judged apart from the checksums: damage there makes the command unknown. Offsets 30
// to 263 fall to the first CRC and sum pair, 266 to 518 to the second; a flip in a stored check
// value is refused just like one in the data it covers.
INSTANTIATE_TEST_SUITE_P(
    Bytes, CorruptedStart,
    ::testing::Values(StartCase{"Tag", 9, link::kUnitUnknownCommand},
                      StartCase{"SettingsByte", 30, link::kUnitCheckSumError},
                      StartCase{"RandomUnderFirstPair", 200, link::kUnitCheckSumError},
                      StartCase{"FirstPairCrc", 260, link::kUnitCheckSumError},
                      StartCase{"FirstPairSum", 263, link::kUnitCheckSumError},
                      StartCase{"ChipName", 266, link::kUnitCheckSumError},
                      StartCase{"SecondPairCrc", 517, link::kUnitCheckSumError},
                      StartCase{"SecondPairSum", 518, link::kUnitCheckSumError},
                      // The last KB is filler that no pair covers.
                      StartCase{"TailFiller", 1200, kOk}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Download, StartScrambledWithAnotherParamIsNotOurs) {
  const Job job = MakeJob({});
  gang::PseudoRandom rng(4);
  Bytes packet = testing::DownloadStart(job, rng, 0x0001);
  // Changed after the scrambling with 0x0001, so the unit descrambles with the wrong param. The
  // tag then comes out wrong, which gives the same answer as a damaged tag.
  link::PutU16(packet, link::kOffParam, 0x0000);
  Rig rig;
  EXPECT_EQ(rig.StatusOf(Frame(packet)), link::kUnitUnknownCommand);
}

TEST(Download, StartOfTheWrongLengthIsADataPacketError) {
  const Job job = MakeJob({});
  gang::PseudoRandom rng(4);
  Bytes packet = testing::DownloadStart(job, rng);
  packet.pop_back();
  // The length field counts the bytes after the 8-byte header. It is brought in line with the
  // shortened packet, so that the start's own length is what gets refused and not a header that
  // disagrees with its packet.
  link::PutU16(packet, link::kOffDataLen, static_cast<std::uint16_t>(packet.size() - 8));
  Rig rig;
  EXPECT_EQ(rig.StatusOf(Frame(packet)), link::kUnitDataPacketError);
}

// No memory at all, a size that is no multiple of the 4 KB block, and one block more than the 64
// KB that still downloads. The size is set before the start is built, so its checksums hold and
// the answer is a data packet error.
TEST(Download, StartWithAJobTheStorageCannotHoldIsRefused) {
  for (std::uint16_t memKb : {0, 6, 68}) {
    Job job = MakeJob({});
    job.chip.MemSizeKB = memKb;
    gang::PseudoRandom rng(4);
    Rig rig;
    EXPECT_EQ(rig.StatusOf(Frame(testing::DownloadStart(job, rng))), link::kUnitDataPacketError)
        << memKb;
  }
}

// A job that does not match the checksums of its settings: every block is taken, the last
// one (the bootloader) is answered with 0x34, and the job never runs.
struct BadJobCase {
  const char* label;
  // Changes the job between MakeJob and the download start; null leaves the job as it was built.
  void (*spoil)(Job& job);
  // Leaves out the application block at 4 KB, so the bootloader block arrives while half of the 8
  // KB application was never sent.
  bool skipSecondBlock;
};

class BadJob : public ::testing::TestWithParam<BadJobCase> {};

TEST_P(BadJob, LastBlockGetsCheckSumErrorAndOfflineDoesNothing) {
  const BadJobCase& c = GetParam();
  Job job = MakeJob({});
  // Must come before DownloadStart: the start's own checksums then cover the spoilt values and it
  // is accepted, so the mismatch comes to light only when the whole job is checked.
  if (c.spoil != nullptr) c.spoil(job);
  Rig rig;
  gang::PseudoRandom rng(2);
  EXPECT_EQ(rig.StatusOf(Frame(testing::DownloadStart(job, rng))), kOk);
  EXPECT_EQ(rig.StatusOf(testing::MainBlock(job, 0)), kOk);
  if (!c.skipSecondBlock) {
    EXPECT_EQ(rig.StatusOf(testing::MainBlock(job, 4)), kOk);
  }
  // The bootloader block goes to the KB just behind the application, 8 here, and its arrival
  // triggers the check of the stored job. A block that is missing is not reported as such; it
  // shows as a checksum that does not match.
  EXPECT_EQ(rig.StatusOf(testing::BootBlock(job, 8)), link::kUnitCheckSumError);
  EXPECT_EQ(rig.unit->State().job, JobStatus::kBad);

  // The refusal is silent: no reply at once and none in the 3000 ms run that follows. Only the
  // counter tells of it, and the chip's memory stays erased.
  EXPECT_TRUE(rig.Send(testing::ControlPacket(link::kCmdStartOffline)).empty());
  rig.RunUntil(Ms(3000));
  EXPECT_TRUE(rig.Take().empty());
  EXPECT_EQ(rig.unit->State().counters.offlineRefused, 1U);
  EXPECT_EQ(rig.unit->State().counters.infoPackets, 0U);
  EXPECT_EQ(rig.unit->State().chipMemory[0], kErasedByte);
}

INSTANTIATE_TEST_SUITE_P(
    Spoilt, BadJob,
    ::testing::Values(BadJobCase{"ImageCrc", [](Job& j) { ++j.image->ImageCrc; }, false},
                      BadJobCase{"ImageSum", [](Job& j) { ++j.image->ImageSum; }, false},
                      // The plain sum where the two's complement belongs.
                      BadJobCase{"ImageSumNotNegated",
                                 [](Job& j) {
                                   // The last index is inclusive, hence size - 1. The settings
                                   // carry the negated sum: for a plain sum of 0x1234 the unit
                                   // expects 0xEDCC. The two forms coincide only for 0 and 0x8000.
                                   const auto s =
                                       static_cast<std::uint16_t>(image::GetBinaryCheckSum(
                                           j.app, 0, static_cast<std::uint32_t>(j.app.size() - 1)));
                                   j.image->ImageSum = s;
                                 },
                                 false},
                      BadJobCase{"BootCrc", [](Job& j) { ++j.bootloader->BootCrc; }, false},
                      BadJobCase{"BootSum", [](Job& j) { ++j.bootloader->BootSum; }, false},
                      BadJobCase{"BootSizeShorter", [](Job& j) { j.bootloader->BootSize = 3068; },
                                 false},
                      // Settings describe the image as it was; a byte changed on the way.
                      BadJobCase{"AppByteChanged", [](Job& j) { j.app[5000] ^= 0x10; }, false},
                      BadJobCase{"BlockMissing", nullptr, true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Download, BlocksOutsideTheJobOrWithoutADownloadAreRefused) {
  const Job job = MakeJob({});  // 8 KB
  Rig rig;
  EXPECT_EQ(rig.StatusOf(testing::MainBlock(job, 0)), link::kUnitCommandExecuteError);
  gang::PseudoRandom rng(1);
  ASSERT_EQ(rig.StatusOf(Frame(testing::DownloadStart(job, rng))), kOk);
  // Block positions are in KB. For an 8 KB job 0 and 4 are application blocks and 8 is the
  // bootloader, so 12 lies past the job and 6 is not on a 4 KB boundary. These refusals do not end
  // the download, as the good blocks further down are still taken.
  EXPECT_EQ(rig.StatusOf(testing::MainBlock(job, 12)), link::kUnitDataPacketError);
  EXPECT_EQ(rig.StatusOf(testing::MainBlock(job, 6)), link::kUnitDataPacketError);
  EXPECT_EQ(rig.StatusOf(testing::BootBlock(job, 0xFFFF)), link::kUnitDataPacketError);
  // A block cut short after it was built.
  Bytes shortBlock = testing::MainBlockPacket(job, 0);
  shortBlock.resize(link::kHeaderSize + 100);
  // Makes the header agree with the 100 bytes left, so the block is refused for its size.
  link::PutU16(shortBlock, link::kOffDataLen, 100);
  EXPECT_EQ(rig.StatusOf(Frame(shortBlock)), link::kUnitDataPacketError);
  EXPECT_EQ(rig.unit->State().counters.blocksWritten, 0U);

  // Once the bootloader block has closed the job, blocks are refused again.
  EXPECT_EQ(rig.StatusOf(testing::MainBlock(job, 0)), kOk);
  EXPECT_EQ(rig.StatusOf(testing::MainBlock(job, 4)), kOk);
  EXPECT_EQ(rig.StatusOf(testing::BootBlock(job, 8)), kOk);
  EXPECT_EQ(rig.StatusOf(testing::MainBlock(job, 0)), link::kUnitCommandExecuteError);
}

TEST(Download, NewDownloadStartClearsTheStoredJob) {
  const Job big = MakeJob({16, 4096, 0, 1000, "MT5725xx", 1});
  const Job small = MakeJob({8, 3072, 0, 1000, "MT5715xx", 2});
  Rig rig;
  ASSERT_EQ(rig.Download(big), std::vector<std::uint8_t>(6, kOk));

  // A refused start leaves nothing behind.
  gang::PseudoRandom rng(5);
  Bytes spoilt = testing::DownloadStart(small, rng);
  // The same byte as the SettingsByte case: the tag is still good, and the first checksum pair
  // refuses the start.
  spoilt[30] ^= 1;
  EXPECT_EQ(rig.StatusOf(Frame(spoilt)), link::kUnitCheckSumError);
  // A reference to the unit's live state, so the checks after the second download see the new job
  // without fetching it again.
  const UnitState& state = rig.unit->State();
  EXPECT_EQ(state.job, JobStatus::kNone);
  EXPECT_FALSE(state.settingsReceived);
  // Even a start that is refused erases the earlier job, so the unit cannot go on to program chips
  // with it.
  EXPECT_TRUE(std::all_of(state.jobStorage.begin(), state.jobStorage.end(),
                          [](std::uint8_t b) { return b == kErasedByte; }));
  EXPECT_TRUE(rig.Send(testing::ControlPacket(link::kCmdStartOffline)).empty());
  rig.RunUntil(Ms(1000));
  EXPECT_EQ(state.counters.infoPackets, 0U);

  // A smaller job after a bigger one: nothing of the bigger one is left past it.
  ASSERT_EQ(rig.Download(small), std::vector<std::uint8_t>(4, kOk));
  // The smaller job ends at 8192 + 4096 = 12288, while the bigger one had reached 16384 + 4096 =
  // 20480. The erased check below covers the stretch between them.
  EXPECT_TRUE(std::equal(small.boot.begin(), small.boot.end(), state.jobStorage.begin() + 8192));
  EXPECT_TRUE(std::all_of(state.jobStorage.begin() + 12288, state.jobStorage.end(),
                          [](std::uint8_t b) { return b == kErasedByte; }));
}

TEST(Download, DumpHoldsTheJobAsSent) {
  const Job job = MakeJob({8, 3072, 0, 1000, "MT5715xx", 1});
  Rig rig;
  ASSERT_EQ(rig.Download(job), std::vector<std::uint8_t>(4, kOk));
  // The process id keeps test processes that run at the same time out of each other's dump.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("velmir-download-dump-" + std::to_string(::getpid()));
  std::string error;
  ASSERT_TRUE(WriteUnitDump(dir, 1, rig.unit->State(), rig.unit->Config(), error)) << error;
  // A file that cannot be opened reads as empty, so a missing dump file fails the comparison made
  // on it.
  auto read = [&](const char* name) {
    std::ifstream file(dir / "unit1" / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
  };
  const Bytes stored = read("job.bin");
  // Has to hold before the comparisons below: std::equal with three iterators does not check the
  // length of the second range and would read past a short file.
  ASSERT_EQ(stored.size(), kJobStorageSize);
  EXPECT_TRUE(std::equal(job.app.begin(), job.app.end(), stored.begin()));
  EXPECT_TRUE(std::equal(job.boot.begin(), job.boot.end(), stored.begin() + 8192));
  EXPECT_EQ(read("settings.bin"), rig.sentSettings);
  const Bytes settingsText = read("settings.txt");
  const std::string text(settingsText.begin(), settingsText.end());
  EXPECT_NE(text.find("ChipName           = \"MT5715xx\""), std::string::npos) << text;
  EXPECT_NE(text.find("MemSizeKB      @10 = 0x0008 (8)"), std::string::npos) << text;
  const Bytes countersText = read("counters.txt");
  const std::string counters(countersText.begin(), countersText.end());
  EXPECT_NE(counters.find("job=ready\n"), std::string::npos) << counters;
  // Two application blocks and the bootloader, the same count as in the unit's state.
  EXPECT_NE(counters.find("blocks_written=3\n"), std::string::npos) << counters;
  EXPECT_EQ(read("fw.bin").size(), kFwAreaSize);
  EXPECT_EQ(read("chip_boot.bin").size(), kChipBootSize);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmir::sim
