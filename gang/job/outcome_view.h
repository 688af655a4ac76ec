// What the gang window shows of an operation that ended on a channel (download, program,
// read chip), derived from its outcome alone: every ending goes through here, so a red
// gauge, the "Operation Failed!" line and the status box always agree with the outcome
// that velmir-cli counts.
#pragma once

#include "gang/shell/shell.h"

namespace velmir::gang {

struct OutcomeView {
  const char* infoLine = nullptr;    // a pane line before the device line (a time-out's)
  bool gaugeRed = false;             // the full gauge turns red
  const char* deviceLine = nullptr;  // "Operation Success!" / "Operation Failed!"; none
  bool statusBox = false;  // the code's text in an error box, then as a device line once closed
};

// A lost unit's channel shows nothing here: the hang-up has its own line and greys the gauge
// out, and a running operation ends later by its time-out.
OutcomeView ViewOf(const Outcome& outcome);

}  // namespace velmir::gang
