/*
 * Reduces an ended operation to a result code, which picks the text, and a success flag, which
 * picks the rest of the view.
 */
#include "upgrade/outcome_view.h"

#include "upgrade/ug_result.h"

namespace velmir::upgrade {
namespace {

std::uint8_t ResultCodeOf(const Outcome& outcome) {
  switch (outcome.kind) {
    case OutcomeKind::kOk:
      return kUgSuccess;
    case OutcomeKind::kTimedOut:
      return kUgTimeout;
    case OutcomeKind::kUnitStatus:
    case OutcomeKind::kDecodeError:
      // A failure must never read as the success text that code 0 has.
      return outcome.code == kUgSuccess ? kUgFailed : outcome.code;
    // Neither kind's outcome.code is read; both end in the general failure code.
    case OutcomeKind::kWriteRefused:
    case OutcomeKind::kLost:
      break;
  }
  return kUgFailed;
}

}  // namespace

OutcomeView ViewOf(const Outcome& outcome) {
  OutcomeView view;
  view.resultCode = ResultCodeOf(outcome);
  // Gauge, box and beep all follow this one flag, so they cannot contradict each other.
  const bool ok = outcome.Succeeded();
  view.gaugeRed = !ok;
  view.box = ok ? BoxKind::kInformation : BoxKind::kError;
  view.text = UgResultText(view.resultCode);
  view.beep = ok;
  return view;
}

}  // namespace velmir::upgrade
