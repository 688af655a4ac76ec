// velmir-cli ship: stores in the central store every production record line that waits in the
// work folder's records (a run that ended while the database was down, a station that ran
// without --db), with a progress line on a terminal and "db" events with --json.
#pragma once

#include <cstdio>
#include <functional>

#include "cli/console.h"
#include "cli/options.h"

namespace velmir::cli {

// Returns 0 when every line of every record there is stored, 5 otherwise (what is left and
// why told before), 130 when stopped. progress: the terminal for the progress line (nullptr:
// none).
int RunShip(const CliOptions& options, Console& console, std::FILE* progress,
            const std::function<bool()>& stopRequested);

}  // namespace velmir::cli
