// The wizard against the simulator's unit, in memory: what the wizard sends is what the
// unit's loader takes, and the checksums it reports are what the wizard expects.
#include <gtest/gtest.h>

#include <deque>

#include "sim/unit.h"
#include "tests/upgrade/wizard_rig.h"

namespace velmir::upgrade::testing {
namespace {

class QueuedOutput : public sim::UnitOutput {
 public:
  void Send(std::span<const std::uint8_t> bytes) override {
    pieces.emplace_back(bytes.begin(), bytes.end());
  }
  void Unplug() override {}
  std::deque<Bytes> pieces;
};

// The wizard's port and the unit joined: everything written goes to the unit, everything
// the unit sends comes back as a chunk, until both are quiet.
struct Bench {
  explicit Bench(sim::UnitConfig config = {}) : unit(std::move(config), output) {}

  void Pump() {
    for (int round = 0; round < 1000; ++round) {
      bool moved = false;
      while (fed < rig.port.writes.size()) {
        unit.Feed(rig.port.writes[fed++], now);
        moved = true;
      }
      now += sim::SimTime(50000);
      unit.Tick(now);
      while (!output.pieces.empty()) {
        const Bytes piece = std::move(output.pieces.front());
        output.pieces.pop_front();
        rig.port.Deliver(piece);
        moved = true;
      }
      if (!moved && !unit.NextDue()) return;
    }
    ADD_FAILURE() << "the exchange does not settle";
  }

  WizardRig rig;
  QueuedOutput output;
  sim::Unit unit;
  std::size_t fed = 0;
  sim::SimTime now{0};
};

TEST(WizardWithSimulatedUnit, UpgradeThenVerifyBothSucceed) {
  sim::UnitConfig config;
  config.faults.split = true;  // replies in pieces, as a USB bridge may deliver them
  config.faults.noise = true;
  Bench bench(std::move(config));
  bench.rig.shell.ports = {"sim1"};
  bench.rig.core.Start();
  bench.Pump();
  ASSERT_TRUE(bench.rig.core.DeviceFound());

  bench.rig.core.Upgrade();
  bench.Pump();
  ASSERT_EQ(bench.rig.shell.boxes.size(), 1U);
  EXPECT_EQ(bench.rig.shell.boxes[0].text, "操作成功！");
  bench.rig.CloseBox();
  EXPECT_EQ(bench.unit.State().counters.fwBlocks, 6U);
  EXPECT_EQ(bench.unit.State().fwArea, link::CarriedFwImage());

  bench.rig.core.Verify();
  bench.Pump();
  ASSERT_EQ(bench.rig.shell.boxes.size(), 1U);
  EXPECT_EQ(bench.rig.shell.boxes[0].text, "操作成功！");
  EXPECT_FALSE(bench.rig.shell.gauge.red);
}

TEST(WizardWithSimulatedUnit, VerifyingAnUnwrittenUnitFails) {
  Bench bench;
  bench.rig.shell.ports = {"sim1"};
  bench.rig.core.Start();
  bench.Pump();
  bench.rig.core.Verify();
  bench.Pump();
  ASSERT_EQ(bench.rig.shell.boxes.size(), 1U);
  EXPECT_EQ(bench.rig.shell.boxes[0].text, "总数据校验和不一致！");
}

}  // namespace
}  // namespace velmir::upgrade::testing
