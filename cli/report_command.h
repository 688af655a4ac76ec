// velmir-cli report: the shift report from the production records, as text on standard
// output and, with --html, as a page. Lines that are not taken are told on standard error
// with file and line; they never stop the report.
#pragma once

#include <cstdio>

#include "cli/options.h"

namespace velmir::cli {

// Returns the exit status: 0, 2 for a time that is no time, 3 when no record could be read,
// 5 when the page could not be written.
int RunReport(const CliOptions& options, std::FILE* out, std::FILE* err);

}  // namespace velmir::cli
