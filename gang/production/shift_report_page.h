// The shift report as one self-contained HTML page: the figures of the text report in tables,
// and charts drawn here as inline SVG (throughput and yield over time per unit, the failure
// Pareto). It loads nothing: no script, no font, no style sheet from elsewhere, so it opens
// offline and can be mailed as it is.
//
// Every figure carries its name for tools that read the page: rows have data-channel (a
// number or "total"), data-code or data-job, cells data-figure ("cycles", "ok", "ng",
// "yield", "chips-per-hour", "first", "last", "count").
#pragma once

#include <string>

#include "gang/production/production_report.h"

namespace velmir::gang {

std::string ShiftReportPage(const ShiftReport& report, const record::RecordSet& set);

}  // namespace velmir::gang
