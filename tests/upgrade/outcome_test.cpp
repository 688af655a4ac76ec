// The wizard ends every upgrade and verification with one outcome, and its gauge, its box
// and the beep are what the outcome says.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/upgrade/wizard_rig.h"
#include "upgrade/outcome_view.h"
#include "upgrade/ug_result.h"

namespace velmir::upgrade::testing {
namespace {

// Runs an upgrade or a verification to each ending in a table and checks that it reports exactly
// one outcome. The gauge colour, message box, beep and last pane line must then agree with what
// ViewOf derives from that outcome. Each row's drive callback supplies the unit's replies, or the
// silence, once the operation has started. A separate test hands ViewOf failure kinds with code 0
// directly, without running a wizard.
struct EndCase {
  const char* label;
  Operation operation;
  std::function<void(WizardRig&)> drive;  // after the click
  OutcomeKind kind;
  std::uint8_t code;
  const char* text;
};

class WizardOperationEnd : public ::testing::TestWithParam<EndCase> {};

// Each Deliver must be handled before it returns, since the next reply already answers the
// following block. The end address is exclusive, and the cast is there because adding to a
// uint16_t yields an int.
void AnswerAllBlocks(WizardRig& rig) {
  for (std::uint16_t address = link::kFwStartAddr; address < link::kFwEndAddr;
       address = static_cast<std::uint16_t>(address + link::kFwBlockStep)) {
    rig.port.Deliver(StatusReply(link::kCmdFwBlock, address, 0));
  }
}

TEST_P(WizardOperationEnd, IsOneOutcomeAndShowsWhatItSays) {
  const EndCase& c = GetParam();
  WizardRig rig;
  rig.StartWithUnit();
  // The search that found the unit has already reported an outcome, so the operation's own is
  // expected at index 1.
  ASSERT_EQ(rig.shell.outcomes.size(), 1U);
  EXPECT_EQ(rig.shell.outcomes[0],
            (Outcome{kWizardChannel, Operation::kSearch, OutcomeKind::kOk, 0}));
  // Drops the start-up events, so that front() below is the operation's first event: "beep" on
  // success, "box" on failure.
  rig.shell.events.clear();
  if (c.operation == Operation::kUpgrade) {
    rig.core.Upgrade();
  } else {
    rig.core.Verify();
  }
  c.drive(rig);

  ASSERT_EQ(rig.shell.outcomes.size(), 2U);
  const Outcome& outcome = rig.shell.outcomes[1];
  EXPECT_EQ(outcome, (Outcome{kWizardChannel, c.operation, c.kind, c.code}));
  const OutcomeView view = ViewOf(outcome);
  EXPECT_EQ(view.text, c.text);
  EXPECT_EQ(rig.shell.gauge.red, view.gaugeRed);
  ASSERT_EQ(rig.shell.boxes.size(), 1U);
  EXPECT_EQ(rig.shell.boxes[0].kind, view.box);
  EXPECT_EQ(rig.shell.boxes[0].text, view.text);
  EXPECT_EQ(rig.shell.events.front() == "beep", view.beep);
  rig.CloseBox();
  EXPECT_EQ(rig.shell.paneLines.back(), "> " + view.text);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, WizardOperationEnd,
    ::testing::Values(
        EndCase{"UpgradeOk", Operation::kUpgrade, AnswerAllBlocks, OutcomeKind::kOk, 0,
                "操作成功！"},
        EndCase{"UpgradeUnitStatus", Operation::kUpgrade,
                [](WizardRig& rig) {
                  rig.port.Deliver(StatusReply(link::kCmdFwBlock, link::kFwStartAddr, 0x2C));
                },
                OutcomeKind::kUnitStatus, 0x2C, "编程过程出错，数据无法写入！"},
        EndCase{"UpgradeTimedOut", Operation::kUpgrade,
                [](WizardRig& rig) { rig.Advance(kReplyTimeout); }, OutcomeKind::kTimedOut,
                kUgTimeout, "命令执行超时"},
        EndCase{
            "VerifyOk", Operation::kVerify,
            [](WizardRig& rig) { rig.port.Deliver(VerifyReply(0x20AF, 0x041E, 0x041E, 0x20AF)); },
            OutcomeKind::kOk, 0, "操作成功！"},
        EndCase{
            "VerifyChecksumsDiffer", Operation::kVerify,
            [](WizardRig& rig) { rig.port.Deliver(VerifyReply(0x20AE, 0x041E, 0x041E, 0x20AF)); },
            OutcomeKind::kUnitStatus, kUgChecksumsDiffer, "总数据校验和不一致！"}),
    [](const auto& info) { return std::string(info.param.label); });

// Kinds the wizard does not make itself still never read as a success.
TEST(WizardOutcomeView, FailureWithoutACodeOfItsOwnIsAFailureText) {
  // Code 0 is also what a success carries, so the text has to follow from the kind: looking up the
  // code alone would give the success text.
  for (OutcomeKind kind : {OutcomeKind::kWriteRefused, OutcomeKind::kLost,
                           OutcomeKind::kDecodeError, OutcomeKind::kUnitStatus}) {
    const OutcomeView view = ViewOf({kWizardChannel, Operation::kUpgrade, kind, 0});
    EXPECT_EQ(view.text, "操作失败！") << shell::OutcomeKindName(kind);
    EXPECT_TRUE(view.gaugeRed);
    EXPECT_EQ(view.box, BoxKind::kError);
    EXPECT_FALSE(view.beep);
  }
}

}  // namespace
}  // namespace velmir::upgrade::testing
