// The upgrade (six scrambled 0xB7 blocks, each after the good reply to the one before),
// the verification (0xBA), their failures, the reply time-out and the result messages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/upgrade/wizard_rig.h"
#include "upgrade/ug_result.h"

namespace velmir::upgrade::testing {
namespace {

using ::testing::ElementsAre;

// Drives upgrades and verifications over the rig's port, checking the packets written, the state,
// the gauge and the result box. Transfer begins with a unit found and the identify request taken
// away, so TakeWritten returns just what was sent since the last call, and Answer pairs a reply
// with the packet it sets off. The reply limit is tested by moving the clock with rig.Advance.
// Block addresses rise by 0x400 while a block carries 2048 bytes, so one address step stands for
// two bytes of the image.
constexpr std::uint16_t kBlocks[] = {0x2000, 0x2400, 0x2800, 0x2C00, 0x3000, 0x3400};

// Also the base of BlockFailure and Verification, so their tests start from the same state.
class Transfer : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.StartWithUnit();
    rig.TakeWritten();  // the identify request
    // Counted after the banner and search lines, and not updated later. ExpectResult therefore
    // works once per test, and only if nothing else has written to the pane in between.
    paneBefore = rig.shell.paneLines.size();
  }

  // Answers the block just written with status and returns what the wizard wrote next.
  std::vector<Bytes> Answer(std::uint16_t address, std::uint8_t status) {
    // The wizard reacts inside Deliver, so the next packet, if there is one, can be collected
    // straight away.
    rig.port.Deliver(StatusReply(link::kCmdFwBlock, address, status));
    return rig.TakeWritten();
  }

  // The one box asked for, closed: its text lands in the pane.
  void ExpectResult(BoxKind kind, const std::string& text) {
    // A failed ASSERT leaves only this helper; the calling test goes on after it.
    ASSERT_EQ(rig.shell.boxes.size(), 1U);
    EXPECT_EQ(rig.shell.boxes[0].kind, kind);
    EXPECT_EQ(rig.shell.boxes[0].text, text);
    EXPECT_EQ(rig.shell.paneLines.size(), paneBefore) << "the line waits for the box";
    rig.CloseBox();
    ASSERT_EQ(rig.shell.paneLines.size(), paneBefore + 1);
    EXPECT_EQ(rig.shell.paneLines.back(), "> " + text);
  }

  WizardRig rig;
  std::size_t paneBefore = 0;
};

TEST_F(Transfer, UpgradeSendsSixScrambledBlocksEachAfterTheGoodReplyBefore) {
  rig.core.Upgrade();
  EXPECT_EQ(rig.core.UgState(), kUgUpgrading);
  // The gauge starts at 2 of 6 and does not count blocks: it stays there until the result moves it
  // to the maximum.
  EXPECT_EQ(rig.shell.gauge.position, 2);
  EXPECT_EQ(rig.shell.gauge.maximum, 6);
  EXPECT_FALSE(rig.shell.gauge.red);

  std::vector<Bytes> written = rig.TakeWritten();
  // Collects the unscrambled blocks at their places in the image, so that the comparison after the
  // loop covers the data of all six.
  Bytes flash(link::kFwImageSize, 0xFF);
  for (std::size_t i = 0; i < 6; ++i) {
    ASSERT_EQ(written.size(), 1U) << "block " << i;
    const Bytes& p = written[0];
    // Eight header bytes and 2048 data bytes make 2056, followed by the two bytes of the check
    // word.
    ASSERT_EQ(p.size(), link::kFwBlockLen + 2);
    EXPECT_EQ(link::CheckReplyStatus(p), 0) << "the check word covers bytes 0..2055";
    EXPECT_EQ(p[0], 0xB7);
    EXPECT_EQ(link::GetU16(p, 1), kBlocks[i]);
    EXPECT_EQ(p[3], i);
    EXPECT_EQ(p[4], 6);
    EXPECT_EQ(p[5], 0x0F);
    EXPECT_EQ(link::GetU16(p, 6), 2048);
    // Turns the block address into a byte offset: for 0x2C00, 2 * 0xC00 = 6144.
    link::UnscrambleFwBlock(i, std::span(p).subspan(8, 2048),
                            std::span(flash).subspan(2 * (kBlocks[i] - 0x2000), 2048));
    EXPECT_EQ(rig.shell.gauge.position, 2) << "the gauge stands still while blocks go";
    // Status 6 counts as good, like 0.
    written = Answer(kBlocks[i], i == 2 ? 6 : 0);
  }
  EXPECT_TRUE(written.empty()) << "no seventh block";
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), link::CarriedFwImage().begin()));

  EXPECT_EQ(rig.core.UgState(), kUgIdle);
  EXPECT_EQ(rig.shell.gauge.position, 6);
  EXPECT_FALSE(rig.shell.gauge.red);
  // A success beeps before it asks for the box; a failure has the box alone.
  EXPECT_THAT(rig.shell.events, ElementsAre("beep", "box"));
  ExpectResult(BoxKind::kInformation, "操作成功！");
}

TEST_F(Transfer, BlockAt0x2C00TakesKeyBytes2And3AndImageOffsets6144To8191) {
  rig.core.Upgrade();
  std::vector<Bytes> written = rig.TakeWritten();
  // Three good replies are needed before the fourth block, the one examined here, is written.
  for (std::size_t i = 0; i < 3; ++i) written = Answer(kBlocks[i], 0);
  ASSERT_EQ(written.size(), 1U);
  const Bytes& p = written[0];
  ASSERT_EQ(link::GetU16(p, 1), 0x2C00);
  const auto& image = link::CarriedFwImage();
  // The expected bytes are worked out here from the constants instead of through
  // UnscrambleFwBlock. A mistake shared by scrambling and unscrambling would cancel out in the
  // round trip above, but not here.
  const std::uint8_t even = link::kFwEvenConst ^ link::kFwKeyTable[2] ^ link::kFwKeyMask;
  const std::uint8_t odd = link::kFwOddConst ^ link::kFwKeyTable[3] ^ link::kFwKeyMask;
  for (std::size_t n = 0; n < 2048; ++n) {
    // Even and odd are counted from the start of the block; as 6144 is even, the image offset
    // gives the same parity.
    ASSERT_EQ(p[8 + n], image[6144 + n] ^ (n % 2 == 0 ? even : odd)) << n;
  }
}

TEST_F(Transfer, RepliesSplitOrPackedWithNoiseStillDriveTheUpgrade) {
  rig.core.Upgrade();
  rig.TakeWritten();
  for (std::size_t i = 0; i < 6; ++i) {
    // Noise goes in front of every reply, not just the first, so the receiver has to find the
    // start of a frame each time.
    Bytes stream = {0xFF, 0x12};
    const Bytes reply = StatusReply(link::kCmdFwBlock, kBlocks[i], 0);
    stream.insert(stream.end(), reply.begin(), reply.end());
    // A different cut for every block, the last reply one byte at a time.
    const std::size_t piece = i == 5 ? 1 : i + 2;
    // The pieces are 2, 3, 4, 5 and 6 bytes for the first five replies and 1 byte for the sixth;
    // min shortens the last piece to what is left.
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      rig.port.Deliver(std::span(stream).subspan(at, std::min(piece, stream.size() - at)));
    }
    const auto written = rig.TakeWritten();
    if (i < 5) {
      // Exactly one packet for a reply that came in many pieces: the next block must not be sent
      // early or twice.
      ASSERT_EQ(written.size(), 1U) << i;
      EXPECT_EQ(link::GetU16(written[0], 1), kBlocks[i + 1]);
    }
  }
  ExpectResult(BoxKind::kInformation, "操作成功！");
}

struct FailureCase {
  const char* label;
  std::uint8_t status;  // the unit's status for the third block; 0 with a bad check word
  bool corruptCheckWord;
  const char* text;
};

class BlockFailure : public Transfer, public ::testing::WithParamInterface<FailureCase> {};

// Two blocks succeed first, so the failure comes in the middle of the transfer with three blocks
// still unsent.
TEST_P(BlockFailure, StopsAtTheThirdBlockWithARedGaugeAndItsText) {
  const FailureCase& c = GetParam();
  rig.core.Upgrade();
  rig.TakeWritten();
  Answer(0x2000, 0);
  Answer(0x2400, 0);
  Bytes reply = StatusReply(link::kCmdFwBlock, 0x2800, c.status);
  // The status in this case is 0, so the check word is the only thing that can make the reply
  // fail.
  if (c.corruptCheckWord) reply[reply.size() - 7] ^= 0x01;  // the check word's high byte
  rig.port.Deliver(reply);

  EXPECT_TRUE(rig.TakeWritten().empty()) << "no fourth block";
  EXPECT_EQ(rig.core.UgState(), kUgIdle);
  EXPECT_TRUE(rig.shell.gauge.red);
  // A failure fills the gauge as well; only its colour tells it from a success.
  EXPECT_EQ(rig.shell.gauge.position, rig.shell.gauge.maximum);
  EXPECT_THAT(rig.shell.events, ElementsAre("box")) << "no beep for a failure";
  ExpectResult(BoxKind::kError, c.text);

  // Whatever else the unit says now is not awaited.
  rig.port.Deliver(StatusReply(link::kCmdFwBlock, 0x2800, 0x31));
  // This reply is good and would set off the fourth block if the wizard still took part in the
  // transfer after reporting the failure.
  rig.port.Deliver(StatusReply(link::kCmdFwBlock, 0x2800, 0));
  EXPECT_TRUE(rig.shell.boxes.empty());
  EXPECT_TRUE(rig.TakeWritten().empty());
}

// Status 0x55 has no text of its own and gets the general failure text. The damaged check word
// gets the text that the table at the end lists for code 0x23.
INSTANTIATE_TEST_SUITE_P(
    Replies, BlockFailure,
    ::testing::Values(FailureCase{"InternalVerify", 0x31, false, "编程时内部校验不对！"},
                      FailureCase{"CannotWrite", 0x2C, false, "编程过程出错，数据无法写入！"},
                      FailureCase{"UnknownCommand", 0x25, false, "命令不正确或不认识"},
                      FailureCase{"BadPacketFormat", 0x2A, false, "数据包格式不对！"},
                      FailureCase{"OtherStatus", 0x55, false, "操作失败！"},
                      FailureCase{"CorruptCheckWord", 0, true, "数据包校验和不正确！"}),
    [](const auto& info) { return std::string(info.param.label); });

// The four values are in the order VerifyReply takes them. In the passing row v10 and v24 hold the
// banner's CheckSum 1, 0x041E, and v8 and v26 hold CheckSum 2, 0x20AF.
struct VerifyCase {
  const char* label;
  std::uint16_t v8, v10, v24, v26;
  bool passes;
};

class Verification : public Transfer, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(Verification, ComparesTheFourValuesWithTheCarriedImagesChecksums) {
  const VerifyCase& c = GetParam();
  rig.core.Verify();
  EXPECT_EQ(rig.core.UgState(), kUgVerifying);
  EXPECT_EQ(rig.shell.gauge.position, 10);
  EXPECT_EQ(rig.shell.gauge.maximum, 100);
  const auto written = rig.TakeWritten();
  ASSERT_EQ(written.size(), 1U);
  // The literal is the whole request before its check word: eight bytes, with no data block as in
  // an upgrade.
  EXPECT_EQ(written[0], WithCheckWord({0xBA, 0xFF, 0x37, 0xF1, 0x00, 0x00, 0x00, 0x00}));

  rig.port.Deliver(VerifyReply(c.v8, c.v10, c.v24, c.v26));
  EXPECT_EQ(rig.core.UgState(), kUgIdle);
  EXPECT_EQ(rig.shell.gauge.red, !c.passes);
  EXPECT_EQ(rig.shell.gauge.position, 100);
  if (c.passes) {
    EXPECT_THAT(rig.shell.events, ElementsAre("beep", "box"));
    ExpectResult(BoxKind::kInformation, "操作成功！");
  } else {
    ExpectResult(BoxKind::kError, "总数据校验和不一致！");
  }
}

// The rows rule out weaker comparisons. V8Differs and V10Differs break the agreement between the
// two copies of a checksum. CheckSum1Differs and CheckSum2Differs keep the copies equal, for
// example 0x041F twice, but differ from the carried image. Swapped has the right numbers in the
// wrong places.
INSTANTIATE_TEST_SUITE_P(
    Values, Verification,
    ::testing::Values(VerifyCase{"AllMatch", 0x20AF, 0x041E, 0x041E, 0x20AF, true},
                      VerifyCase{"V10Differs", 0x20AF, 0x041F, 0x041E, 0x20AF, false},
                      VerifyCase{"V8Differs", 0x20AE, 0x041E, 0x041E, 0x20AF, false},
                      VerifyCase{"CheckSum1Differs", 0x20AF, 0x041F, 0x041F, 0x20AF, false},
                      VerifyCase{"CheckSum2Differs", 0x20AE, 0x041E, 0x041E, 0x20AE, false},
                      VerifyCase{"Swapped", 0x041E, 0x20AF, 0x20AF, 0x041E, false}),
    [](const auto& info) { return std::string(info.param.label); });

// Status 0 alone does not pass a verification: without the four values there is nothing to
// compare, and the result is the one for differing checksums.
TEST_F(Transfer, VerificationOnAGoodStatusReplyWithoutValuesFails) {
  rig.core.Verify();
  rig.port.Deliver(StatusReply(link::kCmdFwVerify, link::kFwEndAddr, 0));
  ExpectResult(BoxKind::kError, "总数据校验和不一致！");
}

// A bad status is reported with its own text and not as a checksum difference.
TEST_F(Transfer, VerificationRefusedByTheUnitShowsItsStatus) {
  rig.core.Verify();
  rig.port.Deliver(StatusReply(link::kCmdFwVerify, link::kFwEndAddr, 0x25));
  EXPECT_TRUE(rig.shell.gauge.red);
  ExpectResult(BoxKind::kError, "命令不正确或不认识");
}

TEST_F(Transfer, VerificationAfterAnUpgradeKeepsTheGaugeInItsRange) {
  rig.core.Upgrade();
  std::vector<Bytes> written = rig.TakeWritten();
  for (std::uint16_t a : kBlocks) Answer(a, 0);
  rig.CloseBox();
  // The position goes first, while the maximum is still the upgrade's 6.
  rig.core.Verify();
  // The start value of 10 is cut to the old maximum of 6, and then the maximum becomes 100. The
  // gauge shows 6 of 100, where a first verification shows 10.
  EXPECT_EQ(rig.shell.gauge.position, 6);
  EXPECT_EQ(rig.shell.gauge.maximum, 100);
}

TEST_F(Transfer, UnansweredBlockTimesOutAfterFiveSeconds) {
  rig.core.Upgrade();
  rig.TakeWritten();
  Answer(0x2000, 0);
  // The limit counts from the second block, sent on the reply just given. At 4999 ms the wizard
  // still waits; one more millisecond reaches 5000 and ends the upgrade.
  rig.Advance(std::chrono::milliseconds(4999));
  EXPECT_TRUE(rig.shell.boxes.empty());
  EXPECT_EQ(rig.core.UgState(), kUgUpgrading);
  rig.Advance(std::chrono::milliseconds(1));
  EXPECT_EQ(rig.core.UgState(), kUgIdle);
  EXPECT_TRUE(rig.shell.gauge.red);
  EXPECT_EQ(rig.shell.gauge.position, 6);
  ExpectResult(BoxKind::kError, "命令执行超时");

  // Later ticks and a late reply change nothing.
  rig.Advance(std::chrono::seconds(10));
  // A good reply to the very block that timed out; it must not bring the upgrade back to life.
  rig.port.Deliver(StatusReply(link::kCmdFwBlock, 0x2400, 0));
  EXPECT_TRUE(rig.shell.boxes.empty());
  EXPECT_TRUE(rig.TakeWritten().empty());
}

TEST_F(Transfer, EveryRequestHasItsOwnFiveSeconds) {
  rig.core.Upgrade();
  rig.TakeWritten();
  for (std::size_t i = 0; i < 5; ++i) {
    // Each wait of 4 s is under the limit, but two together make 8 s, so a timer not restarted
    // with each request would fire during the second block.
    rig.Advance(std::chrono::milliseconds(4000));
    Answer(kBlocks[i], 0);
  }
  EXPECT_TRUE(rig.shell.boxes.empty()) << "26 s in all, none of them 5 s without a reply";
  Answer(kBlocks[5], 0);
  ExpectResult(BoxKind::kInformation, "操作成功！");
}

TEST_F(Transfer, HalfAReplyThenSilenceTimesOut) {
  rig.core.Verify();
  const Bytes reply = VerifyReply(0x20AF, 0x041E, 0x041E, 0x20AF);
  // The ten bytes stay in the receive buffer as an unfinished frame. The time-out has to discard
  // them, or they would be joined to the start of the next reply.
  rig.port.Deliver(std::span(reply).first(10));
  rig.Advance(std::chrono::milliseconds(5000));
  ExpectResult(BoxKind::kError, "命令执行超时");
  EXPECT_EQ(rig.core.PendingInput(), 0U) << "the stale half reply is gone";
}

// The refresh has closed the port, so no block goes out, yet the operation still starts. The reply
// time-out is what ends it and tells the operator.
TEST_F(Transfer, UpgradeOnAClosedPortTimesOut) {
  rig.core.RefreshPorts();
  rig.core.Upgrade();  // "&Upgrade" stays enabled
  EXPECT_TRUE(rig.TakeWritten().empty());
  rig.Advance(std::chrono::milliseconds(5000));
  ExpectResult(BoxKind::kError, "命令执行超时");
}

// The third block is awaiting its reply when Upgrade is called again. Progress is dropped, and the
// first block goes out at once without a result for the broken-off run.
TEST_F(Transfer, StartingAgainRestartsFromTheFirstBlock) {
  rig.core.Upgrade();
  rig.TakeWritten();
  Answer(0x2000, 0);
  Answer(0x2400, 0);
  rig.core.Upgrade();
  const auto written = rig.TakeWritten();
  ASSERT_EQ(written.size(), 1U);
  EXPECT_EQ(link::GetU16(written[0], 1), 0x2000);
}

TEST_F(Transfer, ReceiveBufferStaysBoundedAndRecovers) {
  rig.core.Verify();
  // An endless half frame: far more than the buffer holds, in port-sized chunks.
  const Bytes open = {0xC0};
  rig.port.Deliver(open);
  // 0x5A is neither the delimiter nor the escape byte, so the frame opened above never ends and
  // its bytes pile up.
  const Bytes junk(link::kMaxChunk, 0x5A);
  for (int i = 0; i < 20; ++i) rig.port.Deliver(junk);
  EXPECT_LE(rig.core.PendingInput(), link::kRxBufSize);
  // Discarding the excess must leave the receiver able to recognise a complete frame that follows
  // the junk.
  rig.port.Deliver(VerifyReply(0x20AF, 0x041E, 0x041E, 0x20AF));
  ExpectResult(BoxKind::kInformation, "操作成功！");
}

// 0x06 gets the failure text here although a block reply with status 6 lets the upgrade go on. A
// finished upgrade must therefore report 0 and not pass on the unit's last status.
TEST(UgResultText, TextTable) {
  const std::vector<std::pair<int, std::string>> table = {
      {0x00, "操作成功！"},
      {0x23, "数据包校验和不正确！"},
      {0x25, "命令不正确或不认识"},
      {0x2A, "数据包格式不对！"},
      {0x2C, "编程过程出错，数据无法写入！"},
      {0x31, "编程时内部校验不对！"},
      {0x34, "总数据校验和不一致！"},
      {0x40, "命令执行超时"},
      {0x06, "操作失败！"},
      {0x20, "操作失败！"},
      {0x55, "操作失败！"},
      {0xFF, "操作失败！"},
  };
  for (const auto& [code, text] : table) {
    EXPECT_EQ(UgResultText(static_cast<std::uint8_t>(code)), text) << code;
  }
}

}  // namespace
}  // namespace velmir::upgrade::testing
