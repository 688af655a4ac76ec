// The unit's firmware update as the upgrade wizard runs it: six scrambled 0xB7 blocks of the
// carried image, then 0xBA, whose checksums the wizard compares with the image's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job_rig.h"
#include "sim/options.h"

namespace velmir::sim {
namespace {

using testing::Bytes;
using testing::Rig;

// The block at address, scrambled with the key pair of keyBlock (its own unless a test says
// otherwise), as the wizard's block packet.
Bytes FwBlockPacket(std::uint16_t address, std::size_t keyBlock, bool scramble = true) {
  // The header index comes from the address, not from keyBlock, so a packet scrambled with another
  // block's keys still has a header that matches its address.
  const auto index = link::FwBlockIndex(address);
  Bytes p(link::kFwBlockLen, 0);
  p[0] = link::kCmdFwBlock;
  link::PutU16(p, 1, address);
  p[3] = static_cast<std::uint8_t>(index);
  p[4] = static_cast<std::uint8_t>(link::kFwBlockCount);
  p[5] = link::kFwBlockAttr3;
  link::PutU16(p, 6, link::kFwBlockDataLen);
  // Addresses advance by 0x400 while blocks hold 2048 bytes, so the offset into the image is not
  // the plain address difference: 0x2C00 is block 3, at byte 6144.
  const auto plain = std::span<const std::uint8_t>(link::CarriedFwImage())
                         .subspan(link::FwImageOffset(address), link::kFwBlockDataLen);
  // This is a view into p, so the scrambler or the copy below fills the packet in place after its
  // 8 header bytes; p must not be resized while the view is in use.
  const auto data = std::span(p).subspan(8, link::kFwBlockDataLen);
  if (scramble) {
    link::ScrambleFwBlock(keyBlock, plain, data);
  } else {
    std::copy(plain.begin(), plain.end(), data.begin());
  }
  return p;
}

Bytes FwVerifyPacket() {
  Bytes p(link::kFwVerifyLen, 0);
  p[0] = link::kCmdFwVerify;
  // The loops below stop after the block at 0x3400, yet this end address is not 0x3800:
  // MisbuiltRequestsAreRefused expects a verify with that value to be refused.
  link::PutU16(p, 1, link::kFwEndAddr);
  p[3] = link::kFwVerifyAttr1;
  return p;
}

// Each field is named after its byte offset in the verify reply. The pairs are crossed: 8 and 26
// carry CheckSum 2, 10 and 24 carry CheckSum 1.
struct Verdict {
  std::uint16_t v8, v10, v24, v26;
  // The wizard's rule.
  bool Passes() const {
    return v26 == link::kExpCheckSum2 && v24 == link::kExpCheckSum1 && v8 == v26 && v10 == v24;
  }
};

Verdict Verify(Rig& rig) {
  const auto replies = rig.Send(testing::Frame(FwVerifyPacket()));
  EXPECT_EQ(replies.size(), 1U);
  // EXPECT_EQ does not leave the function, so this return keeps replies[0] from being read when
  // there is no reply. The all-zero verdict cannot pass, since both expected sums are nonzero.
  if (replies.size() != 1) return {};
  const Bytes& p = replies[0].packet;
  EXPECT_EQ(replies[0].status, 0);  // a data reply
  EXPECT_GT(link::GetU16(p, link::kOffDataLen), 2);
  return {link::GetU16(p, 8), link::GetU16(p, 10), link::GetU16(p, 24), link::GetU16(p, 26)};
}

TEST(CarriedImage, IsMarkedSampleDataAndHasTheExpectedChecksums) {
  const auto& image = link::CarriedFwImage();
  // The marker text is exactly 26 characters long.
  const std::string start(image.begin(), image.begin() + 26);
  EXPECT_EQ(start, "SAMPLE DATA - NOT FIRMWARE");
  EXPECT_EQ(link::FwCheckSum1(image), 0x041E);
  EXPECT_EQ(link::FwCheckSum2(image), 0x20AF);
  // The same definitions as the image library's two checksums.
  EXPECT_EQ(image::GetBinaryCheckSum(image, 0, 12287) & 0xFFFF, 0x041EU);
  EXPECT_EQ(image::GetTarnexCheckSum(image, 0, 12287), 0x20AFU);
  // Every call must return the same object: FwBlockPacket keeps a span into the result after the
  // call has ended, which would dangle if the image were returned by value.
  EXPECT_EQ(&link::CarriedFwImage(), &image);
}

TEST(FwScramble, BlocksShareTheirKeyPairTwoByTwo) {
  // The scrambler XORs its key bytes in, so scrambling zeros yields the bare key stream, and
  // comparing outputs compares keys.
  std::array<std::uint8_t, link::kFwBlockDataLen> zeros{};
  std::array<std::array<std::uint8_t, link::kFwBlockDataLen>, 6> streams{};
  for (std::size_t i = 0; i < 6; ++i) link::ScrambleFwBlock(i, zeros, streams[i]);
  EXPECT_EQ(streams[0], streams[1]);
  EXPECT_EQ(streams[2], streams[3]);
  EXPECT_EQ(streams[4], streams[5]);
  EXPECT_NE(streams[0], streams[2]);
  EXPECT_NE(streams[2], streams[4]);
  // Block 3 (0x2C00) takes table bytes 2 and 3: even and odd positions differ.
  EXPECT_EQ(streams[3][0], link::kFwEvenConst ^ link::kFwKeyTable[2] ^ link::kFwKeyMask);
  EXPECT_EQ(streams[3][2047], link::kFwOddConst ^ link::kFwKeyTable[3] ^ link::kFwKeyMask);

  std::array<std::uint8_t, link::kFwBlockDataLen> back{};
  // Byte 6144 is 3 * 2048, the start of block 3, to match the index given to both directions of
  // the round trip.
  const auto plain = std::span(link::CarriedFwImage()).subspan(6144, link::kFwBlockDataLen);
  std::array<std::uint8_t, link::kFwBlockDataLen> scrambled{};
  link::ScrambleFwBlock(3, plain, scrambled);
  link::UnscrambleFwBlock(3, scrambled, back);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), plain.begin()));
}

TEST(FwUpdate, SixBlocksThenVerifyReportsTheCarriedImagesChecksums) {
  Rig rig;
  const Verdict before = Verify(rig);
  EXPECT_FALSE(before.Passes());  // an erased area
  for (std::uint16_t a = link::kFwStartAddr; a < link::kFwEndAddr; a += link::kFwBlockStep) {
    EXPECT_EQ(rig.StatusOf(testing::Frame(FwBlockPacket(a, link::FwBlockIndex(a)))), 0) << a;
  }
  EXPECT_EQ(rig.unit->State().counters.fwBlocks, 6U);
  // The unit holds the unscrambled bytes, so its area can be compared directly with the plain
  // image.
  EXPECT_EQ(rig.unit->State().fwArea, link::CarriedFwImage());
  const Verdict after = Verify(rig);
  EXPECT_EQ(after.v8, 0x20AF);
  EXPECT_EQ(after.v10, 0x041E);
  EXPECT_EQ(after.v24, 0x041E);
  EXPECT_EQ(after.v26, 0x20AF);
  EXPECT_TRUE(after.Passes());
}

struct WrongCase {
  const char* label;
  // Block 2 would be no wrong key here, because it shares its pair with block 3; 0 and 4 come from
  // the other two pairs.
  std::size_t keyBlock;  // key pair used for the block at 0x2C00 (index 3)
  bool scramble;
};

class WronglyScrambled : public ::testing::TestWithParam<WrongCase> {};

// The unit answers 0 even for the badly scrambled block: its header is right and Frame adds the
// check word after scrambling. The damage shows up first in the checksums.
TEST_P(WronglyScrambled, IsStoredButVerifiesWrong) {
  const WrongCase& c = GetParam();
  Rig rig;
  for (std::uint16_t a = link::kFwStartAddr; a < link::kFwEndAddr; a += link::kFwBlockStep) {
    const std::size_t index = link::FwBlockIndex(a);
    const Bytes p = index == 3 ? FwBlockPacket(a, c.keyBlock, c.scramble) : FwBlockPacket(a, index);
    EXPECT_EQ(rig.StatusOf(testing::Frame(p)), 0);
  }
  const Verdict v = Verify(rig);
  EXPECT_FALSE(v.Passes());
  // Passes() can fail on any of the four words, so these two checks pin the failure to the sums at
  // offsets 10 and 8.
  EXPECT_NE(v.v10, link::kExpCheckSum1);
  EXPECT_NE(v.v8, link::kExpCheckSum2);
}

INSTANTIATE_TEST_SUITE_P(Keys, WronglyScrambled,
                         ::testing::Values(WrongCase{"KeyOfBlock0", 0, true},
                                           WrongCase{"KeyOfBlock4", 4, true},
                                           WrongCase{"NotScrambled", 3, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// One byte of a good packet for 0x2400 is replaced. Addresses are stored low byte first, so 0x10
// at offset 1 gives 0x2410 and 0x38 at offset 2 gives 0x3800.
struct HeaderCase {
  const char* label;
  std::size_t offset;
  std::uint8_t value;
};

class BadFwBlockHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(BadFwBlockHeader, IsRefusedAndWritesNothing) {
  const HeaderCase& c = GetParam();
  Bytes p = FwBlockPacket(0x2400, 1);
  // The byte is spoiled before framing, so the check word is correct and the refusal comes from
  // the header check.
  p[c.offset] = c.value;
  Rig rig;
  EXPECT_EQ(rig.StatusOf(testing::Frame(p)), link::kUnitUnknownCommand);
  EXPECT_TRUE(std::all_of(rig.unit->State().fwArea.begin(), rig.unit->State().fwArea.end(),
                          [](std::uint8_t b) { return b == kErasedByte; }));
}

INSTANTIATE_TEST_SUITE_P(Fields, BadFwBlockHeader,
                         ::testing::Values(HeaderCase{"IndexNotTheAddresses", 3, 2},
                                           HeaderCase{"CountFive", 4, 5},
                                           HeaderCase{"Attr3", 5, 0x0E},
                                           HeaderCase{"AddressOffBlock", 1, 0x10},    // 0x2410
                                           HeaderCase{"AddressPastArea", 2, 0x38},    // 0x3800
                                           HeaderCase{"AddressBelowArea", 2, 0x1C}),  // 0x1C00
                         [](const auto& info) { return std::string(info.param.label); });

TEST(FwUpdate, MisbuiltRequestsAreRefused) {
  Rig rig;
  Bytes shortBlock = FwBlockPacket(0x2000, 0);
  shortBlock.pop_back();
  // The length field is lowered along with the data, so the packet agrees with itself and is
  // refused for its block size.
  link::PutU16(shortBlock, 6, 2047);
  EXPECT_EQ(rig.StatusOf(testing::Frame(shortBlock)), link::kUnitDataPacketError);
  Bytes verify = FwVerifyPacket();
  verify[3] = 0xF0;
  EXPECT_EQ(rig.StatusOf(testing::Frame(verify)), link::kUnitUnknownCommand);
  // Starts again from a good packet, so the address is the one thing wrong with it.
  verify = FwVerifyPacket();
  link::PutU16(verify, 1, 0x3800);
  EXPECT_EQ(rig.StatusOf(testing::Frame(verify)), link::kUnitUnknownCommand);
}

TEST(FwUpdate, StatusForOneBlockOnlyAndAReportedCheckSum1) {
  std::string error;
  // Unit numbers on the command line start at 1, so both options land in unitConfigs[0] and add to
  // each other. "@3" picks the third 0xB7 request, the block at 0x2800.
  const std::vector<std::string> args = {"--unit", "1:status=0xB7:0x31@3", "--unit",
                                         "1:verify-sum1=0x041F"};
  const auto options = ParseOptions(args, error);
  ASSERT_TRUE(options) << error;
  const UnitConfig& config = options->unitConfigs[0];
  ASSERT_EQ(config.faults.statusOverrides.size(), 1U);
  EXPECT_EQ(config.faults.statusOverrides[0].nth, 3U);

  Rig rig(config);
  std::vector<int> statuses;
  for (std::uint16_t a = link::kFwStartAddr; a < link::kFwEndAddr; a += link::kFwBlockStep) {
    statuses.push_back(rig.StatusOf(testing::Frame(FwBlockPacket(a, link::FwBlockIndex(a)))));
  }
  EXPECT_EQ(statuses, (std::vector<int>{0, 0, 0x31, 0, 0, 0}));
  // The overridden block was not written; CheckSum 2 still tells the truth.
  EXPECT_EQ(rig.unit->State().counters.fwBlocks, 5U);
  const Verdict v = Verify(rig);
  // The override replaces CheckSum 1 in both places, so v10 and v24 still agree with each other
  // but differ from the expected 0x041E.
  EXPECT_EQ(v.v10, 0x041F);
  EXPECT_EQ(v.v24, 0x041F);
  EXPECT_EQ(v.v8, link::FwCheckSum2(rig.unit->State().fwArea));
  EXPECT_FALSE(v.Passes());
}

TEST(InfoPacket, SumCheckAsTheReceiverDoesIt) {
  // The bytes add up to 0x10 + 0xF0 = 0x100, whose low byte is 0, so the check holds; 0xF1 below
  // makes it 0x101 and fails.
  const Bytes example = {0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0};
  EXPECT_TRUE(link::InfoSumOk(example));
  Bytes off = example;
  off[7] = 0xF1;
  EXPECT_FALSE(link::InfoSumOk(off));
  Bytes built(8);
  // The total of 300 does not fit in one byte, so reading it back at offset 5 also tests the high
  // byte.
  ASSERT_EQ(link::BuildInfoPacket(64, 0, 12, 300, built), 8U);
  EXPECT_TRUE(link::InfoSumOk(built));
  EXPECT_EQ(link::GetU16(built, 3), 12);
  EXPECT_EQ(link::GetU16(built, 5), 300);
}

}  // namespace
}  // namespace velmir::sim
