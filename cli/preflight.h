// What a run needs that can be checked before any port is opened, so that a mistake costs
// no search and no unit is touched: the folders that result files go to, and the job (chip,
// image, bootloader, fixed data, the form's number fields, the work folder) as the core's own
// check judges it (gang/job_check.h).
//
// Contract:
//  - CheckBeforePorts() opens no port and lists none; it writes no file.
//  - It returns kExitSuccess, or the code the run would have ended with (3 for the image,
//    the bootloader or the chip; 2 for a field the core refuses; 5 for a result file whose
//    folder cannot be written, and for a download or monitoring whose work folder takes no
//    production record or logs: the core's own check before it starts units), after telling
//    why on the console.
//  - Each problem of the job is told with the text of the window's box; the last one decides
//    the code.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cli/console.h"
#include "cli/options.h"
#include "gang/chips/chip_catalogue.h"
#include "gang/gang_core.h"
#include "gang/job/form_options.h"
#include "gang/job_check.h"

namespace velmir::cli {

// The start folder the core is given for --workdir: absolute, "/a/b/" and "/a/b/." as "/a/b".
std::string StartFolderOf(const std::filesystem::path& workdir);

// Why a new file could not be written at path ("" when its folder takes new files).
std::string WhyNotWritable(const std::filesystem::path& path);

// The job the command line describes, for the core's check.
gang::JobRequest JobRequestOf(const CliOptions& options);

// The form as the run sends it: the chip's device address, clock and supply unless the
// command line gave them, as the window does when a chip is chosen.
void ApplyChipDefaults(gang::FormOptions& form, const CliOptions& options,
                       const std::optional<gang::ChipChangeView>& change);

// The exit status of a command whose operation did not start: 2 for a field the core
// refuses, 3 for an unmet precondition, 5 for a work folder that takes no record;
// kExitSuccess when a unit started or none was free.
int StartExitCode(gang::StartResult result);

int CheckBeforePorts(const CliOptions& options, Console& console);

}  // namespace velmir::cli
