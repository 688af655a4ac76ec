// The shift report as plain text (velmir-cli report) and the figures' shared wording, so
// that the text and the page say the same numbers the same way.
#pragma once

#include <optional>
#include <string>

#include "gang/production/production_report.h"

namespace velmir::gang {

// "97.5%", or "-" without cycles.
std::string YieldText(const Figures& figures);
// "1234.5", or "-" without a rate.
std::string ChipsPerHourText(const Figures& figures);
// "MT5725xx 16384 0x1234 0x5678 0x9ABC", or "(no job known)".
std::string JobText(const JobKey& job);

// The report: the files and lines read, per channel and total, the failure codes ranked,
// per job. Problems are not in it (the caller tells them where warnings go).
std::string ShiftReportText(const ShiftReport& report, const record::RecordSet& set);

}  // namespace velmir::gang
