// One velmir-cli run of the firmware upgrade wizard: the search on the chosen (or first
// listed) port, then the upgrade or the verification, judged by the wizard's result box.
#pragma once

#include <functional>

#include "cli/console.h"
#include "cli/options.h"

namespace velmir::cli {

// Returns an ExitCode; every failure is told on the console first.
int RunWizard(const CliOptions& options, Console& console,
              const std::function<bool()>& stopRequested);

}  // namespace velmir::cli
