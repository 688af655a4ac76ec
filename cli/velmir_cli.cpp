// velmir-cli: the gang programmer's jobs and the upgrade wizard's operations without a
// window, for scripted stations. See docs/cli.md.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/db_command.h"
#include "cli/exit_codes.h"
#include "cli/gang_session.h"
#include "cli/job_command.h"
#include "cli/options.h"
#include "cli/port_list.h"
#include "cli/preflight.h"
#include "cli/report_command.h"
#include "cli/ship_command.h"
#include "cli/wizard_session.h"
#include "store/conninfo.h"

namespace {

// The signal that asked the run to stop (0: none).
volatile sig_atomic_t g_stop = 0;

extern "C" void RequestStop(int signal) {
  // A closed terminal or SSH session: what is still printed would raise SIGPIPE on a pipe and
  // end the program before its logs are written. The writes fail quietly instead.
  if (signal == SIGHUP) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
  }
  g_stop = signal;
}

// No SA_RESTART: the poll loop's wait returns at once and the run stops cleanly. Every signal
// that ends a program by default at a terminal ends the run the same way: ports closed, logs
// written, counts printed, the database's last lines sent.
void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(signal, &action, nullptr);
}

// The status of a stopped run says which signal stopped it (see exit_codes.h).
int StatusOf(int code) {
  return code == velmir::cli::kExitInterrupted ? velmir::cli::StoppedStatus(g_stop) : code;
}

// A command line that cannot run: the reason on standard error, and for a script that asked
// for JSON also one "error" event with the status, so that it need not read standard error.
int UsageFailure(const std::vector<std::string>& args, const std::string& why) {
  velmir::cli::TellError(stderr, why);
  std::fputs("Try 'velmir-cli --help' for more information.\n", stderr);
  if (std::find(args.begin(), args.end(), "--json") != args.end()) {
    velmir::cli::Console json(stdout, stderr, /*json=*/true, /*live=*/false);
    json.Event("error", {velmir::cli::Console::Field::Text("text", why),
                         velmir::cli::Console::Field::Number("status", velmir::cli::kExitUsage)});
    json.Flush();
  }
  return velmir::cli::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  using velmir::cli::Command;
  std::setlocale(LC_ALL, "");
  const std::vector<std::string> args(argv + 1, argv + argc);
  velmir::cli::CliOptions options;
  try {
    options = velmir::cli::ParseCommandLine(args);
    velmir::cli::IdentityFromEnvironment(options,
                                         [](const char* name) { return std::getenv(name); });
  } catch (const velmir::cli::UsageError& error) {
    return UsageFailure(args, error.what());
  }
  if (options.chipsHelp) {
    for (const std::string& chip : velmir::cli::CatalogueChipNames()) std::puts(chip.c_str());
    return velmir::cli::kExitSuccess;
  }
  if (options.help) {
    std::fputs(velmir::cli::HelpText(options.command).c_str(), stdout);
    return velmir::cli::kExitSuccess;
  }
  if (options.version) {
    std::fputs(velmir::cli::VersionText().c_str(), stdout);
    return velmir::cli::kExitSuccess;
  }

  if (std::error_code ec; !std::filesystem::is_directory(options.workdir, ec)) {
    return UsageFailure(args, "--workdir " + options.workdir.string() + ": " +
                                  (ec ? ec.message() : std::string("not a folder")));
  }
  if (options.command == Command::kReport) {
    return velmir::cli::RunReport(options, stdout, stderr);
  }
  if ((options.command == Command::kShip || options.command == Command::kDb) &&
      options.db.empty()) {
    std::fprintf(stderr, "velmir-cli: %s needs --db CONNINFO (or VELMIR_DB)\n",
                 options.command == Command::kDb ? "db" : "ship");
    return velmir::cli::kExitUsage;
  }
  const bool live = !options.json && velmir::cli::TakesCursorMovements(STDERR_FILENO);
  velmir::cli::Console console(stdout, stderr, options.json, live);
  console.SetQuiet(options.quiet);
  if (live) console.FollowTerminalWidth(STDERR_FILENO);
  if (options.command == Command::kDb) return velmir::cli::RunDb(options, console);
  if (options.command == Command::kJob) return velmir::cli::RunJobCommand(options, console);
  if (!options.jobFile.empty()) {
    if (const int code = velmir::cli::LoadJob(options, console);
        code != velmir::cli::kExitSuccess) {
      return code;
    }
  }
  // Every option and file that can be judged is judged before a port is opened.
  if (const int code = velmir::cli::CheckBeforePorts(options, console);
      code != velmir::cli::kExitSuccess) {
    return code;
  }
  CatchStopSignals();
  auto stopRequested = [] { return g_stop != 0; };
  switch (options.command) {
    case Command::kPorts:
      return velmir::cli::ListPorts(console);
    case Command::kShip:
      return velmir::cli::RunShip(options, console, live ? stderr : nullptr, stopRequested);
    case Command::kUpgrade:
    case Command::kVerify:
      return StatusOf(velmir::cli::RunWizard(options, console, stopRequested));
    default: {
      velmir::cli::GangSession session(options, console, stopRequested);
      return StatusOf(session.Run());
    }
  }
}
