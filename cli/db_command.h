// velmir-cli db: the database owner's preparations for the central store. "db init" makes the
// tables and the stations' rights; "db add-station NAME --login ROLE" lets a login store a
// station's lines.
#pragma once

#include "cli/console.h"
#include "cli/options.h"

namespace velmir::cli {

// 0 when done, 5 when the database refused or could not be reached (the reason told).
int RunDb(const CliOptions& options, Console& console);

}  // namespace velmir::cli
