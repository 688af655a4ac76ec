/*
 * Drives one simulated unit with framed request bytes and judges it by the pieces it sends, taken
 * apart by DecodeStream, and by the counters in its State(). Time is only a number handed to Feed
 * and Tick, so nothing here sleeps. A reply that is due at once is recorded during Feed; a delayed
 * reply, a later piece or an unplug appears only when a Tick reaches its time. The tests therefore
 * feed first, tick next and look at the output last, and most build a fresh fixture so that counts
 * start from zero.
 */
#include <gtest/gtest.h>

#include <memory>

#include "sim/options.h"
#include "sim/unit.h"
#include "sim_test_util.h"

namespace velmir::sim {
namespace {

using testing::Bytes;
using testing::FramedRequest;
using testing::IdentifyRequest;
using testing::RecordingOutput;

// SimTime is built from thousandths of a millisecond: Ms(250) is SimTime{250000}.
constexpr SimTime Ms(int ms) {
  return SimTime{ms * 1000};
}

struct UnitFixture {
  explicit UnitFixture(UnitConfig config = {}, const HandlerTable& table = DefaultHandlers())
      : unit(std::make_unique<Unit>(std::move(config), output, table)) {}
  void Feed(const Bytes& bytes, SimTime now = SimTime{0}) { unit->Feed(bytes, now); }
  // Must stay declared before unit: members are built in this order and destroyed in reverse, so
  // the output exists when the unit is given it and is still there while the unit is torn down.
  RecordingOutput output;
  std::unique_ptr<Unit> unit;
};

// The identify request arrives in chunks of every size, after line noise; the reply is one
// frame that decodes cleanly and names the unit.
class IdentifyChunking : public ::testing::TestWithParam<std::size_t> {};

TEST_P(IdentifyChunking, AnswersWithItsName) {
  UnitFixture f;
  // Six bytes that belong to no frame. 0xDB is the framing's escape byte, so this also shows that
  // an escape outside a frame neither spoils the request behind it nor counts as a bad frame.
  Bytes stream = {0xFF, 0x00, 0x41, 0xDB, 0xFF, 0xFF};
  const Bytes request = IdentifyRequest();
  stream.insert(stream.end(), request.begin(), request.end());
  const std::size_t chunk = GetParam();
  for (std::size_t i = 0; i < stream.size(); i += chunk) {
    f.Feed(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(i),
                 stream.begin() + static_cast<std::ptrdiff_t>(std::min(i + chunk, stream.size()))));
  }
  const auto replies = testing::DecodeStream({f.output.All()});
  ASSERT_EQ(replies.size(), 1U);
  EXPECT_TRUE(replies[0].identify);
  EXPECT_EQ(replies[0].name, "Velmir200-MT V14");
  EXPECT_EQ(f.unit->State().counters.identifyRequests, 1U);
  EXPECT_EQ(f.unit->State().counters.badFrames, 0U);
}

// The sizes place the cuts differently around the six noise bytes: 1, 2 and 3 end a chunk exactly
// before the request, 5 puts one noise byte and the start of the request in the second chunk, and
// 7 brings the first request byte along with all the noise.
INSTANTIATE_TEST_SUITE_P(Chunks, IdentifyChunking, ::testing::Values(1, 2, 3, 5, 7, 16));

TEST(UnitIdentify, WizardFindsItUnderTheGangName) {
  UnitFixture f;
  f.Feed(IdentifyRequest());
  const auto replies = testing::DecodeStream({f.output.All()});
  ASSERT_EQ(replies.size(), 1U);
  std::string name = link::kWizardDeviceName;
  EXPECT_NE(link::MatchDeviceName(replies[0].packet, name), 0);
  // Set afresh because MatchDeviceName can write to its name argument: on a match it leaves the
  // unit's full name there, which DecodeStream and the next test rely on.
  name = link::kGangDeviceName;
  EXPECT_EQ(link::MatchDeviceName(replies[0].packet, name), 0);
}

TEST(UnitIdentify, NameFromTheCommandLine) {
  const std::vector<std::string> args = {"--units",          "3",      "--name",
                                         "Velmir200-MT V15", "--unit", "2:name=Velmir200MT"};
  std::string error;
  const auto options = ParseOptions(args, error);
  ASSERT_TRUE(options) << error;
  ASSERT_EQ(options->unitConfigs.size(), 3U);
  // The number in "2:name=..." counts from 1, so it changes the config at index 1, and the other
  // two keep the name given for all units.
  const char* expected[] = {"Velmir200-MT V15", "Velmir200MT", "Velmir200-MT V15"};
  for (std::size_t k = 0; k < 3; ++k) {
    UnitFixture f(options->unitConfigs[k]);
    f.Feed(IdentifyRequest());
    const auto replies = testing::DecodeStream({f.output.All()});
    ASSERT_EQ(replies.size(), 1U);
    // A beginning that all the expected names share; the match replaces it with the full name the
    // unit sent.
    std::string name = "Velmir200";
    ASSERT_EQ(link::MatchDeviceName(replies[0].packet, name), 0);
    EXPECT_EQ(name, expected[k]);
  }
}

TEST(UnitRequests, SilentUnitAnswersNothingButCounts) {
  UnitConfig config;
  config.faults.silent = true;
  // Gives 0x53 a reply of its own to withhold, so both requests count in repliesWithheld.
  config.faults.statusOverrides.push_back({0x53, 0x00});
  UnitFixture f(config);
  f.Feed(IdentifyRequest());
  f.Feed(FramedRequest(0x53, 0, {1, 2}));
  f.unit->Tick(Ms(1000));
  EXPECT_TRUE(f.output.pieces.empty());
  EXPECT_EQ(f.unit->State().counters.framesIn, 2U);
  EXPECT_EQ(f.unit->State().counters.repliesWithheld, 2U);
  // Withheld replies are dropped, not postponed: nothing is left waiting for a later Tick.
  EXPECT_FALSE(f.unit->NextDue());
}

// The unit is found first (its identify reply is good), then goes wrong: each line fault
// starts with the frame after the first faultsAfter.
TEST(UnitFaults, FaultsStartAfterTheGivenFrames) {
  struct Case {
    const char* label;
    std::uint32_t faultsAfter;
    bool silent;
    std::uint8_t twice;
    std::size_t decodedAfterIdentify;  // replies to the two 0x53 requests that decode
  };
  // The identify is frame 1 and the two 0x53 requests are frames 2 and 3. With faultsAfter 1 both
  // are hit: silence leaves 0 replies, answering twice gives 2 x 2 = 4. With faultsAfter 2 only
  // frame 3 is silenced, which leaves 1.
  const Case cases[] = {
      {"silent", 1, true, 0, 0},
      {"twice", 1, false, 0x53, 4},
      {"silent from the third frame", 2, true, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    UnitConfig config;
    config.faults.faultsAfter = c.faultsAfter;
    config.faults.silent = c.silent;
    config.faults.answerTwice = c.twice;
    config.faults.statusOverrides.push_back({0x53, 0x00});
    UnitFixture f(config);
    f.Feed(IdentifyRequest());
    const auto found = testing::DecodeStream({f.output.All()});
    ASSERT_EQ(found.size(), 1U);
    EXPECT_TRUE(found[0].identify);
    // Drops the identify reply, so that the last count covers the 0x53 replies alone.
    f.output.pieces.clear();
    f.Feed(FramedRequest(0x53, 0, {1, 2}));
    f.Feed(FramedRequest(0x53, 0, {1, 2}));
    f.unit->Tick(Ms(1000));
    EXPECT_EQ(testing::DecodeStream({f.output.All()}).size(), c.decodedAfterIdentify);
  }
}

TEST(UnitFaults, LateRepliesStartAfterTheIdentify) {
  UnitConfig config;
  config.faults.faultsAfter = 1;
  config.faults.slowMs = 250;
  config.faults.statusOverrides.push_back({0x53, 0x00});
  UnitFixture f(config);
  f.Feed(IdentifyRequest(), Ms(100));
  EXPECT_EQ(testing::DecodeStream(f.output.pieces).size(), 1U) << "found at once";
  // The second frame is the first to be slowed: fed at 200 ms it is due at 200 + 250 = 450 ms, so
  // the Tick at 449 must still show only the identify reply.
  f.Feed(FramedRequest(0x53, 0, {1, 2}), Ms(200));
  f.unit->Tick(Ms(449));
  EXPECT_EQ(testing::DecodeStream(f.output.pieces).size(), 1U);
  f.unit->Tick(Ms(450));
  EXPECT_EQ(testing::DecodeStream(f.output.pieces).size(), 2U);
}

TEST(UnitRequests, UnknownCommandIsCountedAndNotAnswered) {
  UnitFixture f;
  f.Feed(FramedRequest(0x42, 7, {1, 2, 3}));
  EXPECT_TRUE(f.output.pieces.empty());
  EXPECT_EQ(f.unit->State().counters.unknownCommands, 1U);
  EXPECT_EQ(f.unit->State().counters.requests, 1U);
}

TEST(UnitRequests, DamagedRequestsGetErrorStatus) {
  struct Case {
    Bytes frame;
    std::uint8_t status;
  };
  Bytes shortData = FramedRequest(0x95, 4, {1, 2, 3, 4});
  // Claim 5 data bytes while 4 travel; the check word is recomputed so only the length lies.
  {
    // Eight header bytes, with the command at 0, the parameter 4 at 1 and the claimed length 5 at
    // 6, then the four data bytes. The check word goes behind them at 12 and covers the first 12
    // bytes.
    Bytes packet = {0x95, 4, 0, 0, 0, 0, 5, 0, 1, 2, 3, 4};
    link::PutU16(packet, 6, 5);
    packet.resize(packet.size() + 2);
    link::PutU16(packet, 12, link::PacketCrc16(std::span(packet).first(12)));
    // EncodeFrame writes into a buffer that must already have room for the longest possible frame,
    // and returns the length used, to which the buffer is then cut.
    shortData.assign(link::MaxFrameSize(packet.size()), 0);
    shortData.resize(link::EncodeFrame(packet, shortData));
  }
  const Case cases[] = {
      {FramedRequest(0x95, 4, {1, 2, 3, 4}, true), kStatusPacketError},
      {shortData, kStatusDataPacketError},
  };
  for (const Case& c : cases) {
    UnitFixture f;
    f.Feed(c.frame);
    const auto replies = testing::DecodeStream({f.output.All()});
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_EQ(replies[0].status, c.status);
    EXPECT_EQ(replies[0].packet[0], 0x95) << "the reply names the request's command";
    EXPECT_EQ(link::GetU16(replies[0].packet, 1), 4);
  }
}

TEST(UnitRequests, ShortAndBadlyEscapedFramesAreDropped) {
  UnitFixture f;
  // Two bad frames: 01 02 is too short for a packet, and in 01 DB 41 the 0x41 is no valid code
  // after the escape byte. The empty stretch between the neighbouring 0xC0 bytes is not counted,
  // hence 2 and not 3.
  f.Feed({0xC0, 0x01, 0x02, 0xC0, 0xC0, 0x01, 0xDB, 0x41, 0xC0});
  f.Feed(IdentifyRequest());
  const auto replies = testing::DecodeStream({f.output.All()});
  ASSERT_EQ(replies.size(), 1U);
  EXPECT_TRUE(replies[0].identify);
  EXPECT_EQ(f.unit->State().counters.badFrames, 2U);
}

std::size_t EchoHandler(UnitState& state, const UnitConfig&, const Request& request,
                        std::span<std::uint8_t> out) {
  // Answers with a data reply holding the request's data and remembers it in job storage.
  std::copy(request.packet.begin(), request.packet.end(), out.begin());
  // Written from the start of job storage each time, so a second request overwrites the first.
  std::copy(request.packet.begin() + link::kOffData, request.packet.end(),
            state.jobStorage.begin());
  // The handler returns how many bytes of out make up the reply.
  return request.packet.size();
}

TEST(UnitRequests, HandlerFromTheTableAnswersThroughTheFaultPath) {
  HandlerTable table{};
  table[0x77] = &EchoHandler;
  UnitConfig config;
  config.faults.corruptEvery = 2;
  UnitFixture f(config, table);
  // Begins with the frame delimiter and the escape byte, so the data comes back equal only if both
  // directions escape and unescape it.
  const Bytes data = {0xC0, 0xDB, 3, 4, 5};
  f.Feed(FramedRequest(0x77, 1, data));
  f.Feed(FramedRequest(0x77, 2, data));
  const auto replies = testing::DecodeStream({f.output.All()});
  ASSERT_EQ(replies.size(), 2U);
  EXPECT_EQ(replies[0].status, link::kResultOk);  // a data reply
  // Skips the 8 header bytes and leaves off the 2 bytes of the check word.
  EXPECT_EQ(Bytes(replies[0].packet.begin() + 8, replies[0].packet.end() - 2), data);
  EXPECT_EQ(replies[1].status, link::kResultCheckMismatch);
  EXPECT_EQ(f.unit->State().jobStorage[1], 0xDB);
  EXPECT_EQ(f.unit->State().counters.corruptedReplies, 1U);
}

TEST(UnitRequests, StatusOverrideAnswersTheChosenCommandOnly) {
  UnitConfig config;
  config.faults.statusOverrides.push_back({0x53, 0x34});
  UnitFixture f(config);
  f.Feed(FramedRequest(0x55, 0, {0}));
  f.Feed(FramedRequest(0x53, 0, {0}));
  const auto replies = testing::DecodeStream({f.output.All()});
  ASSERT_EQ(replies.size(), 2U);
  // 0x55 goes to its own handler, for which a one-byte block is a data packet error.
  EXPECT_EQ(replies[0].packet[0], 0x55);
  EXPECT_EQ(replies[0].status, 0x20);
  EXPECT_EQ(replies[1].packet[0], 0x53);
  EXPECT_EQ(replies[1].status, 0x34);
  EXPECT_EQ(f.unit->State().counters.statusOverrides, 1U);
}

TEST(UnitTiming, SlowUnitAnswersLate) {
  UnitConfig config;
  config.faults.slowMs = 250;
  UnitFixture f(config);
  f.Feed(IdentifyRequest(), Ms(100));
  EXPECT_TRUE(f.output.pieces.empty());
  ASSERT_TRUE(f.unit->NextDue());
  // Fed at 100 ms and slowed by 250, the reply is due at 350. A Tick at exactly that time sends
  // it; one at 349 does not.
  EXPECT_EQ(*f.unit->NextDue(), Ms(350));
  f.unit->Tick(Ms(349));
  EXPECT_TRUE(f.output.pieces.empty());
  f.unit->Tick(Ms(350));
  EXPECT_EQ(testing::DecodeStream(f.output.pieces).size(), 1U);
}

// A replug is one unplug that comes back: the unit answers again, with its counts kept, and
// does not go again when the count passes the same mark.
TEST(UnitTiming, ReplugsOnceAfterAnsweringTheNthFrame) {
  UnitConfig config;
  config.faults.replugAfterFrames = 2;
  config.faults.replugDownMs = 250;
  UnitFixture f(config);
  f.Feed(IdentifyRequest(), Ms(0));
  f.Feed(IdentifyRequest(), Ms(10));
  f.Feed(IdentifyRequest(), Ms(20));  // the unit is on its way out: not answered
  // The grace time runs from the second frame, fed at 10 ms, not from the ignored one at 20.
  f.unit->Tick(Ms(10) + kUnplugGrace);
  ASSERT_EQ(f.output.replugs, (std::vector<SimTime>{Ms(250)}));
  EXPECT_EQ(f.output.unplugs, 0);
  EXPECT_TRUE(f.unit->State().unplugged);

  // The recording output only notes the 250 ms, so the test itself tells the unit that it is back.
  f.unit->Replugged();
  EXPECT_FALSE(f.unit->State().unplugged);
  f.Feed(IdentifyRequest(), Ms(500));
  f.Feed(IdentifyRequest(), Ms(510));
  // Far enough on for a second replug to show if these two frames had set one off.
  f.unit->Tick(Ms(2000));
  EXPECT_EQ(testing::DecodeStream({f.output.All()}).size(), 4U);
  EXPECT_EQ(f.output.replugs.size(), 1U);
  EXPECT_EQ(f.unit->State().counters.identifyRequests, 4U);
}

TEST(UnitTiming, UnplugsAfterAnsweringTheNthFrame) {
  UnitConfig config;
  config.faults.unplugAfterFrames = 2;
  UnitFixture f(config);
  f.Feed(IdentifyRequest(), Ms(0));
  f.Feed(IdentifyRequest(), Ms(10));
  f.Feed(IdentifyRequest(), Ms(20));  // after the hang-up was decided: ignored
  EXPECT_EQ(testing::DecodeStream({f.output.All()}).size(), 2U);
  // Both replies are already out while the unplug still waits for its grace time, so the last
  // answer is not cut off.
  EXPECT_EQ(f.output.unplugs, 0);
  f.unit->Tick(Ms(10) + kUnplugGrace);
  EXPECT_EQ(f.output.unplugs, 1);
  EXPECT_TRUE(f.unit->State().unplugged);
  f.Feed(IdentifyRequest(), Ms(100));
  f.unit->Tick(Ms(1000));
  EXPECT_EQ(testing::DecodeStream({f.output.All()}).size(), 2U);
  EXPECT_EQ(f.output.unplugs, 1);
  EXPECT_EQ(f.unit->State().counters.identifyRequests, 2U);
}

// Every line fault, alone and together: the programs' decoders still get every reply, in
// order, and only the replies meant to be corrupted fail their check.
struct FaultCase {
  const char* label;
  FaultConfig faults;
};

// GoogleTest finds this through the namespace of FaultCase and prints the label when a case fails,
// instead of the bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.label;
}

class LineFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(LineFaults, EveryReplyIsRecovered) {
  UnitConfig config;
  config.faults = GetParam().faults;
  // Gives each 0x55 request a known status, so any other status in a reply comes from a line
  // fault.
  config.faults.statusOverrides.push_back({0x55, 0x06});
  config.seed = 7;
  UnitFixture f(config);
  constexpr int kRounds = 12;
  SimTime now{0};
  for (int i = 0; i < kRounds; ++i) {
    // Rounds 0, 3, 6 and 9 identify; the other eight send 0x55 with the round as parameter, by
    // which the order is checked below. The 0xC0 in the data has to be escaped.
    f.Feed(i % 3 == 0 ? IdentifyRequest()
                      : FramedRequest(0x55, static_cast<std::uint16_t>(i), {0xC0, 1}),
           now);
    now += Ms(20);
    f.unit->Tick(now);
  }
  // Lets pieces still held back by the split fault go out before the replies are counted.
  f.unit->Tick(now + Ms(1000));
  const std::uint32_t every = config.faults.corruptEvery;
  const auto replies = testing::DecodeStream(f.output.pieces);
  ASSERT_EQ(replies.size(), static_cast<std::size_t>(kRounds));
  int packetReplies = 0;
  for (int i = 0; i < kRounds; ++i) {
    if (i % 3 == 0) {
      EXPECT_TRUE(replies[i].identify) << i;
      EXPECT_EQ(replies[i].name, "Velmir200-MT V14");
      continue;
    }
    ++packetReplies;
    // Only packet replies count towards corruptEvery, not identify replies. With 3, the third and
    // sixth packet replies fail, which are rounds 4 and 8. The test for 0 comes first because 0
    // means no corruption and cannot be a divisor.
    const bool corrupted = every != 0 && packetReplies % every == 0;
    EXPECT_EQ(replies[i].status, corrupted ? link::kResultCheckMismatch : 0x06) << i;
    // Holds for corrupted replies too: the damage must leave the parameter readable.
    EXPECT_EQ(link::GetU16(replies[i].packet, 1), i);
  }
  if (config.faults.split) {
    EXPECT_GT(f.output.pieces.size(), static_cast<std::size_t>(kRounds));
  }
}

FaultCase Case(const char* label, bool noise, bool split, bool stray, std::uint32_t corrupt) {
  FaultCase c{label, {}};
  c.faults.noise = noise;
  c.faults.split = split;
  c.faults.strayC0 = stray;
  c.faults.corruptEvery = corrupt;
  return c;
}

// The labels become part of the test names, so each must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Faults, LineFaults,
    ::testing::Values(Case("none", false, false, false, 0), Case("noise", true, false, false, 0),
                      Case("split", false, true, false, 0), Case("strayC0", false, false, true, 0),
                      Case("corrupt3", false, false, false, 3), Case("all", true, true, true, 2)),
    [](const auto& info) { return std::string(info.param.label); });

TEST(UnitFaults, SplitPiecesArriveApart) {
  UnitConfig config;
  config.faults.split = true;
  UnitFixture f(config);
  f.Feed(IdentifyRequest(), Ms(0));
  const std::size_t first = f.output.pieces.size();
  EXPECT_EQ(first, 1U) << "only the first piece is due at once";
  // Brings the remaining pieces; only together do they decode to the one reply.
  f.unit->Tick(Ms(100));
  EXPECT_GT(f.output.pieces.size(), first);
  EXPECT_EQ(testing::DecodeStream(f.output.pieces).size(), 1U);
}

}  // namespace
}  // namespace velmir::sim
