// velmir-cli's job files: `job save` (the same options as download, into a job file),
// `job show`, `job sign` and `job verify`; and the job of `download --job` / `program --job`,
// read, checked against the station's trusted keys and turned into exactly the options an
// operator would type, before anything else is judged.
//
// Contract:
//  - Every refusal is told on the console with its reason and ends in an exit status:
//    a job that cannot be read or is refused by the trust check, 3; an operation the job does
//    not allow, or a short id missing or wrong (--confirm), 2; a job file not written, 5.
//  - LoadJob() opens no port; a station without trusted keys says so once per run.
#pragma once

#include <optional>
#include <vector>

#include "cli/console.h"
#include "cli/options.h"
#include "gang/job_file/job_crypto.h"

namespace velmir::cli {

// download/program --job: fills options from the job (chip, form, fixed data, the image's and
// bootloader's bytes). kExitSuccess when the run may go on.
int LoadJob(CliOptions& options, Console& console);

// job save | show | sign | verify.
int RunJobCommand(const CliOptions& options, Console& console);

// The keys of --trust DIR... or of the default folders; unreadable keys are told. nullopt (told)
// when a folder given with --trust is not there: a station that meant to check signatures
// must not take unsigned jobs because of a typing error.
std::optional<std::vector<gang::TrustedKey>> StationKeys(const CliOptions& options,
                                                         Console& console);

}  // namespace velmir::cli
