// velmir-cli judges a command by the outcomes the cores publish, which are also what the
// windows show: each kind of ending gives one gauge colour, one box, one pane line and one
// count, and the verdict never comes from a gauge or a box.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "cli/cli_shell.h"
#include "cli/exit_codes.h"
#include "cli/outcome_tally.h"
#include "cli/preflight.h"
#include "gang/job/outcome_view.h"
#include "upgrade/outcome_view.h"

namespace velmir::cli {
namespace {

using shell::Operation;
using shell::Outcome;
using shell::OutcomeKind;

struct KindCase {
  OutcomeKind kind;
  // The gang window.
  bool gangRed;
  bool gangBox;
  const char* gangLine;
  // The wizard's window.
  shell::BoxKind wizardBox;
  // velmir-cli.
  bool counted;  // as a success
};

class OutcomeDerivation : public ::testing::TestWithParam<KindCase> {};

TEST_P(OutcomeDerivation, GivesOneGaugeBoxLineAndCount) {
  const KindCase& c = GetParam();
  const Outcome outcome{3, Operation::kDownload, c.kind, 0x2C};

  const gang::OutcomeView gangView = gang::ViewOf(outcome);
  EXPECT_EQ(gangView.gaugeRed, c.gangRed);
  EXPECT_EQ(gangView.statusBox, c.gangBox);
  EXPECT_EQ(gangView.deviceLine == nullptr ? std::string() : std::string(gangView.deviceLine),
            c.gangLine);
  EXPECT_EQ(gangView.infoLine != nullptr, c.kind == OutcomeKind::kTimedOut);

  const upgrade::OutcomeView wizardView =
      upgrade::ViewOf({1, Operation::kUpgrade, c.kind, outcome.code});
  EXPECT_EQ(wizardView.box, c.wizardBox);
  EXPECT_EQ(wizardView.gaugeRed, !c.counted);
  EXPECT_EQ(wizardView.beep, c.counted);

  OutcomeTally tally;
  const std::size_t mark = tally.Mark();
  tally.Add(outcome);
  EXPECT_EQ(tally.Succeeded(Operation::kDownload, mark), c.counted ? 1 : 0);
  EXPECT_EQ(tally.Failed(Operation::kDownload, mark), c.counted ? 0 : 1);
  EXPECT_EQ(tally.UnitSucceeded(3, Operation::kDownload, mark), c.counted);
  EXPECT_EQ(tally.Lost(3, mark), c.kind == OutcomeKind::kLost);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OutcomeDerivation,
    ::testing::Values(KindCase{OutcomeKind::kOk, false, false, "Operation Success!",
                               shell::BoxKind::kInformation, true},
                      KindCase{OutcomeKind::kUnitStatus, true, true, "Operation Failed!",
                               shell::BoxKind::kError, false},
                      KindCase{OutcomeKind::kTimedOut, true, false, "Operation Failed!",
                               shell::BoxKind::kError, false},
                      KindCase{OutcomeKind::kWriteRefused, true, false, "Operation Failed!",
                               shell::BoxKind::kError, false},
                      KindCase{OutcomeKind::kLost, false, false, "", shell::BoxKind::kError, false},
                      KindCase{OutcomeKind::kDecodeError, true, true, "Operation Failed!",
                               shell::BoxKind::kError, false}),
    [](const auto& info) {
      std::string name = shell::OutcomeKindName(info.param.kind);
      for (char& ch : name) {
        if (ch == ' ') ch = '_';
      }
      return name;
    });

// A console that writes nowhere the test looks.
class Quiet : public ::testing::Test {
 protected:
  struct Files {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ~Files() {
      std::fclose(out);
      std::fclose(err);
    }
  } files_;  // first: the console is gone before they close
  Console console{files_.out, files_.err, false, false};
  BoxQueue boxes{console};
};

using GangVerdict = Quiet;

TEST_F(GangVerdict, ComesFromTheOutcomeNotFromTheGaugeOrTheBox) {
  GangShell front(console, boxes);
  front.SetPhase("download");
  const std::size_t mark = front.Outcomes().Mark();

  // Unit 1 looks failed (a red gauge, an error box) but its operation ended well; unit 2
  // looks fine (a blue gauge, no box) but timed out; unit 3 has not ended yet.
  front.GaugeChanged(1, {true, 10, 10, true});
  front.ShowMessageBox(shell::BoxKind::kError, "Write EEP Memory Error!", {});
  front.OperationEnded({1, Operation::kDownload, OutcomeKind::kOk, 0});
  front.GaugeChanged(2, {true, 10, 10, false});
  front.OperationEnded({2, Operation::kDownload, OutcomeKind::kTimedOut, 0});
  front.GaugeChanged(3, {true, 3, 10, false});
  boxes.Drain();

  EXPECT_TRUE(front.Outcomes().UnitSucceeded(1, Operation::kDownload, mark));
  EXPECT_FALSE(front.Outcomes().UnitSucceeded(2, Operation::kDownload, mark));
  EXPECT_FALSE(front.Outcomes().UnitSucceeded(3, Operation::kDownload, mark));
  EXPECT_FALSE(front.Outcomes().Last(3, Operation::kDownload, mark).has_value());
}

TEST_F(GangVerdict, CountsOnlyWhatEndedSinceTheMark) {
  GangShell front(console, boxes);
  front.OperationEnded({1, Operation::kSearch, OutcomeKind::kOk, 0});
  front.OperationEnded({1, Operation::kDownload, OutcomeKind::kUnitStatus, 0x2C});
  const std::size_t mark = front.Outcomes().Mark();
  EXPECT_FALSE(front.Outcomes().Last(1, Operation::kDownload, mark).has_value());
  front.OperationEnded({1, Operation::kDownload, OutcomeKind::kOk, 0});
  EXPECT_TRUE(front.Outcomes().UnitSucceeded(1, Operation::kDownload, mark));
  EXPECT_EQ(front.Outcomes().Failed(Operation::kDownload), 1);
  EXPECT_EQ(front.Outcomes().LastOn(1)->operation, Operation::kDownload);
}

TEST_F(Quiet, WizardVerdictComesFromTheOutcome) {
  WizardShell front(console, boxes, "");
  const std::size_t mark = front.Outcomes().Mark();
  // The result box of a success, but the outcome says the verification failed.
  front.ShowMessageBox(shell::BoxKind::kInformation, "操作成功！", {});
  front.OperationEnded({1, Operation::kVerify, OutcomeKind::kUnitStatus, 0x34});
  boxes.Drain();
  EXPECT_FALSE(front.Outcomes().UnitSucceeded(1, Operation::kVerify, mark));
}

TEST(StartExitCode, FollowsTheCoresAnswer) {
  EXPECT_EQ(StartExitCode(gang::StartResult::kStarted), kExitSuccess);
  EXPECT_EQ(StartExitCode(gang::StartResult::kNoUnit), kExitSuccess);
  EXPECT_EQ(StartExitCode(gang::StartResult::kRefused), kExitPrecondition);
  EXPECT_EQ(StartExitCode(gang::StartResult::kBadNumber), kExitUsage);
}

}  // namespace
}  // namespace velmir::cli
