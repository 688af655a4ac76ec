// The serial-number fields of the settings block, read from the form whenever the settings
// are gathered.
#pragma once

#include "gang/form_options.h"
#include "gang/job.h"
#include "gang/reporter.h"

namespace velmir::gang {

// SnLength, SnIncrement, the format bits 0 and 3 of SnFlags (bit 5 is the quantity limit,
// set before), SnStart and SnAddress, with their pane lines. Throws NumberTextError.
void GatherSnSettings(const SerialNumberOptions& sn, JobSettings& settings, Reporter& reporter);

}  // namespace velmir::gang
