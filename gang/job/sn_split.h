// Serial-number ranges across the units of one operation. With the feature on, every unit
// is sent the same start value and so numbers its chips like every other unit; the split
// gives unit k of n the start SnStart + (k-1) * SnIncrement and the increment n * SnIncrement,
// so that the units' numbers interleave and never meet.
#pragma once

#include <array>
#include <string>

#include "gang/job/form_options.h"
#include "gang/job/job.h"

namespace velmir::gang {

inline constexpr const char* kSameSerialWarning = "all units start at the same serial number";

struct SnPlan {
  SnShares shares;           // units 0: nothing split
  bool sameStart = false;    // more than one unit would number chips from the same start
  std::string refusal = {};  // why the split cannot be made; the operation stops
};

// The plan for the units that take part (by channel, 1..8 at index 0..7), from the form's
// serial-number options and the settings just gathered from them.
SnPlan PlanSnShares(const SerialNumberOptions& sn, const JobSettings& settings,
                    const std::array<bool, 8>& takesPart);

}  // namespace velmir::gang
