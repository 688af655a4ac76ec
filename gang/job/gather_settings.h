// GatherSettings: the form's options into the settings block's fields, in the order the
// controls are read. A number text that is no number throws NumberTextError; the fields set
// before it keep their new values.
#pragma once

#include "gang/chips/chip_catalogue.h"
#include "gang/job/form_options.h"
#include "gang/job/job.h"
#include "gang/shell/reporter.h"

namespace velmir::gang {

// Sets DeviceAddress and bits 3 and 4 of ParamB19 in chip, every option field of settings,
// and the serial-number fields (GatherSnSettings, which reports to reporter).
void GatherSettings(const FormOptions& form, TChipParams& chip, JobSettings& settings,
                    Reporter& reporter);

// A time in ms in units of `unit` ms for a one-byte field. Times whose count does not fit
// are sent as the largest count, not as its low eight bits.
std::uint8_t TimeField(int ms, int unit);

}  // namespace velmir::gang
