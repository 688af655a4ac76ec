/*
 * Maps each kind of outcome to fixed display values; only the time-out line also depends on the
 * channel.
 */
#include "gang/job/outcome_view.h"

#include "gang/channel/channel.h"

namespace velmir::gang {

OutcomeView ViewOf(const Outcome& outcome) {
  constexpr const char* kFailed = "Operation Failed!";
  switch (outcome.kind) {
    case OutcomeKind::kOk:
      return {nullptr, false, "Operation Success!", false};
    case OutcomeKind::kUnitStatus:
    case OutcomeKind::kDecodeError:
      return {nullptr, true, kFailed, true};
    case OutcomeKind::kTimedOut:
      return {ChannelTraitsOf(outcome.channel).timeoutLine, true, kFailed, false};
    case OutcomeKind::kWriteRefused:
      return {nullptr, true, kFailed, false};
    // Leaves the switch for the empty view: no lines, no box, gauge not red.
    case OutcomeKind::kLost:
      break;
  }
  return {};
}

}  // namespace velmir::gang
