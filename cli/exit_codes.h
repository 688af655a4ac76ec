// What velmir-cli's exit status tells a calling script. Every code is documented in
// docs/cli.md; a script can tell a failed chip from a missing unit without reading output.
#pragma once

#include <csignal>

namespace velmir::cli {

enum ExitCode : int {
  kExitSuccess = 0,        // every unit that started succeeded
  kExitUnitFailed = 1,     // some unit failed, timed out or was lost
  kExitUsage = 2,          // unknown command or option, or an option value out of range
  kExitPrecondition = 3,   // no image, no bootloader, no chip, a file that cannot be read
  kExitNoUnit = 4,         // no unit found (on the ports, or among those chosen by --units)
  kExitFileError = 5,      // a line or a file was not written (record, logs, image, trace)
  kExitInterrupted = 130,  // SIGINT or SIGTERM stopped the run (128 + SIGINT)
  kExitHangUp = 129,       // SIGHUP (a closed terminal or session) stopped the run
  kExitQuit = 131,         // SIGQUIT stopped the run
};

// The status of a run that a signal stopped: 128 + the signal for SIGHUP and SIGQUIT, 130
// for SIGINT and SIGTERM (a script's usual "interrupted"), and for any other.
inline int StoppedStatus(int signal) {
  switch (signal) {
    case SIGHUP:
      return kExitHangUp;
    case SIGQUIT:
      return kExitQuit;
    default:
      return kExitInterrupted;
  }
}

}  // namespace velmir::cli
