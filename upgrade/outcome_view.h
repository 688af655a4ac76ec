// What the wizard's window shows of an ended upgrade or verification, derived from its
// outcome alone: the gauge's colour, the result box and its text (which goes to the pane
// once the box is closed) and the beep of a success.
#pragma once

#include <cstdint>
#include <string>

#include "upgrade/shell.h"

namespace velmir::upgrade {

struct OutcomeView {
  std::uint8_t resultCode = 0;  // the code whose text is shown (UgResultText)
  bool gaugeRed = false;
  BoxKind box = BoxKind::kError;
  std::string text;  // in the box, then "> text" in the pane once it is closed
  bool beep = false;
};

OutcomeView ViewOf(const Outcome& outcome);

}  // namespace velmir::upgrade
