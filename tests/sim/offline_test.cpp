// Off-line mode: after a checked download the unit programs chips on its own and reports each
// cycle in info packets, the way the gang programmer's progress handling reads them.
#include <gtest/gtest.h>

#include "job_rig.h"
#include "sim/offline.h"

namespace velmir::sim {
namespace {

using testing::Job;
using testing::JobShape;
using testing::MakeJob;
using testing::Ms;
using testing::Rig;

struct Info {
  std::uint8_t state;
  std::uint8_t result;
  std::uint16_t count;
  std::uint16_t total;
};

// The info packets among the replies; every one must pass the receiver's sum check.
std::vector<Info> InfoPackets(const std::vector<testing::Received>& replies) {
  std::vector<Info> out;
  for (const auto& r : replies) {
    EXPECT_TRUE(link::InfoSumOk(r.packet));
    EXPECT_EQ(r.packet.size(), link::kInfoSize);
    EXPECT_EQ(r.packet[0], link::kInfoMark);
    out.push_back({r.packet[link::kInfoState], r.packet[link::kInfoResult],
                   link::GetU16(r.packet, link::kInfoProgressCount),
                   link::GetU16(r.packet, link::kInfoProgressTotal)});
  }
  return out;
}

std::vector<std::uint8_t> Results(const std::vector<Info>& infos) {
  std::vector<std::uint8_t> results;
  for (const Info& i : infos) {
    if (i.state == link::kInfoFinished) results.push_back(i.result);
  }
  return results;
}

// A rig whose unit holds a checked job and has just been sent 0x8A at time 0.
struct OfflineRig : Rig {
  explicit OfflineRig(UnitConfig config = {}, JobShape shape = {})
      : Rig(std::move(config)), job(MakeJob(shape)) {
    const auto statuses = Download(job);
    EXPECT_TRUE(std::all_of(statuses.begin(), statuses.end(), [](auto s) { return s == 0; }));
    // Not taken here: the first info packet goes out at once and belongs to the test.
    unit->Feed(testing::ControlPacket(link::kCmdStartOffline), now);
  }
  std::vector<Info> RunFor(SimTime until) {
    RunUntil(until);
    return InfoPackets(Take());
  }
  Job job;
};

TEST(Offline, OneCycleGoesThroughTheStatesWithProgressAndProgramsTheChip) {
  UnitConfig config;
  config.cycleMs = 800;
  OfflineRig rig(config);  // 8 KB: 16, 32, 48, 64 x3, 112, 240 = 8 packets, 100 ms apart
  ASSERT_EQ(OfflinePacketsPerCycle(8), 8U);

  auto infos = rig.RunFor(Ms(699));
  ASSERT_EQ(infos.size(), 7U);
  const auto last = rig.RunFor(Ms(700));
  ASSERT_EQ(last.size(), 1U);
  infos.push_back(last[0]);
  const std::vector<std::uint8_t> states = {16, 32, 48, 64, 64, 64, 112, 240};
  for (std::size_t k = 0; k < infos.size(); ++k) EXPECT_EQ(infos[k].state, states[k]) << k;
  for (std::size_t k = 3; k < 6; ++k) {
    EXPECT_EQ(infos[k].count, (k - 3) * 4);
    EXPECT_EQ(infos[k].total, 8);
  }
  EXPECT_EQ(infos[7].result, link::kInfoResultOk);

  const UnitState& state = rig.unit->State();
  EXPECT_TRUE(std::equal(rig.job.app.begin(), rig.job.app.end(), state.chipMemory.begin()));
  EXPECT_EQ(state.chipMemory[8192], kErasedByte);
  EXPECT_TRUE(std::equal(rig.job.boot.begin(), rig.job.boot.end(), state.chipBoot.begin()));
  EXPECT_EQ(state.counters.cyclesOk, 1U);

  // The next cycle starts one cycle time after the first.
  EXPECT_TRUE(rig.RunFor(Ms(799)).empty());
  infos = rig.RunFor(Ms(800));
  ASSERT_EQ(infos.size(), 1U);
  EXPECT_EQ(infos[0].state, 16);
}

TEST(Offline, PacketsPerCycleFollowTheJobSizeAndFitTheCycleTime) {
  struct Case {
    std::uint16_t memKb;
    std::uint32_t cycleMs;
  };
  for (const Case c : {Case{4, 100}, Case{16, 800}, Case{64, 2000}}) {
    UnitConfig config;
    config.cycleMs = c.cycleMs;
    OfflineRig rig(config, {c.memKb, 4096, 0, 0, "MT5725xx", 3});
    const auto infos = rig.RunFor(Ms(static_cast<int>(c.cycleMs) - 1));
    const std::size_t perCycle = 3 + (c.memKb / 4 + 1) + 2;
    ASSERT_EQ(infos.size(), perCycle) << c.memKb;
    EXPECT_EQ(infos.back().state, link::kInfoFinished);
    EXPECT_EQ(infos[infos.size() - 3].count, c.memKb);  // the last progress step is full
    EXPECT_EQ(infos[infos.size() - 3].total, c.memKb);
  }
}

TEST(Offline, FailRateDecidesTheResultsAndRepeatsWithTheSeed) {
  auto run = [](double rate, std::uint64_t seed) {
    UnitConfig config;
    config.cycleMs = 100;
    config.failRate = rate;
    config.seed = seed;
    OfflineRig rig(config);
    const auto results = Results(rig.RunFor(Ms(2000 - 1)));
    EXPECT_EQ(results.size(), 20U);
    const UnitState& state = rig.unit->State();
    EXPECT_EQ(state.counters.cyclesOk + state.counters.cyclesFailed, 20U);
    return std::make_pair(results, state.chipMemory[0] == kErasedByte);
  };
  const auto [allGood, goodBlank] = run(0.0, 1);
  EXPECT_EQ(allGood, std::vector<std::uint8_t>(20, link::kInfoResultOk));
  EXPECT_FALSE(goodBlank);

  const auto [allBad, badBlank] = run(1.0, 1);
  EXPECT_EQ(allBad, std::vector<std::uint8_t>(20, link::kUnitDataVerifyError));
  EXPECT_TRUE(badBlank);  // no chip ever got the job

  const auto mixed = run(0.5, 5).first;
  const auto fails = std::count(mixed.begin(), mixed.end(), link::kUnitDataVerifyError);
  EXPECT_GT(fails, 2);
  EXPECT_LT(fails, 18);
  EXPECT_EQ(run(0.5, 5).first, mixed);
  EXPECT_NE(run(0.5, 6).first, mixed);
}

struct QuantityCase {
  const char* label;
  std::uint8_t snFlags;
  std::uint32_t limit;
  double failRate;
  std::size_t cyclesWithin3s;  // cycles of 100 ms that finish before 3 s
  std::uint32_t chipsOk;
};

class Quantity : public ::testing::TestWithParam<QuantityCase> {};

TEST_P(Quantity, StopsAfterTheLimitOfGoodChipsWhenBit5IsSet) {
  const QuantityCase& c = GetParam();
  UnitConfig config;
  config.cycleMs = 100;
  config.failRate = c.failRate;
  config.seed = 11;
  OfflineRig rig(config, {8, 3072, c.snFlags, c.limit, "MT5715xx", 1});
  const auto results = Results(rig.RunFor(Ms(3000 - 1)));
  EXPECT_EQ(results.size(), c.cyclesWithin3s);
  const UnitState& state = rig.unit->State();
  EXPECT_EQ(state.offline.jobChipsOk, c.chipsOk);
  const bool limited = (c.snFlags & 0x20) != 0;
  EXPECT_EQ(state.offline.active, !limited);
  EXPECT_EQ(rig.unit->NextDue().has_value(), !limited);
  if (limited) {
    // The job's quantity is done: a further 0x8A does not start it again.
    const auto refused = state.counters.offlineRefused;
    EXPECT_TRUE(rig.Send(testing::ControlPacket(link::kCmdStartOffline)).empty());
    EXPECT_TRUE(rig.RunFor(Ms(4000)).empty());
    EXPECT_EQ(state.counters.offlineRefused, refused + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, Quantity,
    ::testing::Values(QuantityCase{"Three", 0x20, 3, 0.0, 3, 3},
                      QuantityCase{"Zero", 0x20, 0, 0.0, 0, 0},
                      QuantityCase{"BitClearIgnoresTheLimit", 0x00, 3, 0.0, 30, 30},
                      QuantityCase{"SerialBitsDoNotLimit", 0x09, 3, 0.0, 30, 30}),
    [](const auto& info) { return std::string(info.param.label); });

// A quantity the unit was given itself replaces the job's, with or without the job's bit.
TEST(Offline, UnitsOwnQuantityReplacesTheJobs) {
  for (const std::uint8_t snFlags : {std::uint8_t{0x20}, std::uint8_t{0x00}}) {
    UnitConfig config;
    config.cycleMs = 100;
    config.quantityLimit = 5;
    OfflineRig rig(config, {8, 3072, snFlags, 3, "MT5715xx", 1});
    EXPECT_EQ(Results(rig.RunFor(Ms(3000))).size(), 5U) << int{snFlags};
    EXPECT_FALSE(rig.unit->State().offline.active);
  }
}

// While the line has not taken the earlier reports the unit waits; nothing is skipped.
TEST(Offline, ABackloggedLineHoldsTheReportsBackWithoutLosingAny) {
  UnitConfig config;
  config.cycleMs = 100;
  OfflineRig rig(config, {8, 3072, 0, 0, "MT5715xx", 1});
  std::vector<Info> infos = rig.RunFor(Ms(150));
  const std::size_t before = infos.size();
  rig.output.backlogged = true;
  EXPECT_TRUE(rig.RunFor(Ms(1000)).empty());
  EXPECT_FALSE(rig.unit->NextDue().has_value());
  rig.output.backlogged = false;
  for (const Info& i : rig.RunFor(Ms(1500))) infos.push_back(i);
  ASSERT_GT(infos.size(), before + 8);
  // The states run on as if there had been no pause: 16, 32, 48, 64 x3, 112, 240, ...
  const std::vector<std::uint8_t> cycle = {16, 32, 48, 64, 64, 64, 112, 240};
  for (std::size_t k = 0; k < infos.size(); ++k) {
    ASSERT_EQ(infos[k].state, cycle[k % cycle.size()]) << k;
  }
  EXPECT_EQ(rig.unit->State().counters.txOverflows, 0U);
}

TEST(Offline, UnplugsAfterItsCycles) {
  UnitConfig config;
  config.cycleMs = 100;
  config.faults.unplugAfterCycles = 4;
  OfflineRig rig(config, {8, 3072, 0, 0, "MT5715xx", 1});
  const auto results = Results(rig.RunFor(Ms(3000)));
  EXPECT_EQ(results.size(), 4U);
  EXPECT_EQ(rig.output.unplugs, 1);
  EXPECT_TRUE(rig.unit->State().unplugged);
}

TEST(Offline, CountsGoodChipsOnlyWhenSomeFail) {
  UnitConfig config;
  config.cycleMs = 100;
  config.failRate = 0.5;
  config.seed = 11;
  OfflineRig rig(config, {8, 3072, 0x20, 5, "MT5715xx", 1});
  const auto results = Results(rig.RunFor(Ms(10000)));
  EXPECT_EQ(std::count(results.begin(), results.end(), link::kInfoResultOk), 5);
  EXPECT_GT(results.size(), 5U);
  EXPECT_EQ(results.back(), link::kInfoResultOk);  // the run ends with the fifth good chip
}

TEST(Offline, AnyRequestButIdentifyEndsIt) {
  OfflineRig rig;
  rig.RunFor(Ms(150));
  // Identify is answered and the cycle goes on.
  const auto identified = rig.Send(testing::IdentifyRequest());
  ASSERT_EQ(identified.size(), 1U);
  EXPECT_TRUE(identified[0].identify);
  EXPECT_FALSE(rig.RunFor(Ms(400)).empty());

  // A read is answered and the unit stays quiet after it.
  const auto read = rig.Send(testing::ReadBlock(rig.job, 0));
  ASSERT_EQ(read.size(), 1U);
  EXPECT_EQ(read[0].packet[0], link::kCmdReadBlock);
  EXPECT_TRUE(rig.RunFor(Ms(5000)).empty());
  EXPECT_FALSE(rig.unit->NextDue().has_value());
  EXPECT_EQ(rig.unit->State().counters.cyclesOk, 0U);  // the cycle was dropped unfinished
}

TEST(Offline, SecondStartWhileRunningDoesNotDoubleTheCycle) {
  UnitConfig config;
  config.cycleMs = 800;
  OfflineRig rig(config);
  rig.RunFor(Ms(250));
  rig.Send(testing::ControlPacket(link::kCmdStartOffline));
  rig.RunFor(Ms(1600 - 1));
  EXPECT_EQ(rig.unit->State().counters.infoPackets, 16U);
}

TEST(Offline, WithoutAJobOrInAnotherFormItIsIgnored) {
  Rig rig;
  EXPECT_TRUE(rig.Send(testing::ControlPacket(link::kCmdStartOffline)).empty());
  rig.RunUntil(Ms(2000));
  EXPECT_TRUE(rig.Take().empty());
  EXPECT_EQ(rig.unit->State().counters.offlineRefused, 1U);

  // With a job, but not in the control packet's form.
  const Job job = MakeJob({});
  ASSERT_EQ(rig.Download(job), std::vector<std::uint8_t>(4, 0));
  testing::Bytes packet(link::kControlLen);
  link::BuildControlPacket(link::kCmdStartOffline, packet);
  packet[link::kOffAttr + 2] = 0xA9;
  EXPECT_TRUE(rig.Send(testing::Frame(packet)).empty());
  rig.RunUntil(Ms(4000));
  EXPECT_TRUE(rig.Take().empty());
  EXPECT_EQ(rig.unit->State().counters.badControlPackets, 1U);
}

TEST(Offline, LateTicksDoNotBurst) {
  UnitConfig config;
  config.cycleMs = 800;
  OfflineRig rig(config);
  rig.Take();
  // A host that was away for ten seconds gets one packet, not a hundred.
  rig.now = Ms(10000);
  rig.unit->Tick(rig.now);
  EXPECT_EQ(rig.Take().size(), 1U);
  EXPECT_EQ(*rig.unit->NextDue(), Ms(10100));
}

}  // namespace
}  // namespace velmir::sim
