// velmir-cli: the gang programmer's jobs and the upgrade wizard's operations without a
// window, for scripted stations. See docs/cli.md.
#include <signal.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/gang_session.h"
#include "cli/options.h"
#include "cli/port_list.h"
#include "cli/preflight.h"
#include "cli/report_command.h"
#include "cli/ship_command.h"
#include "cli/wizard_session.h"
#include "store/conninfo.h"

namespace {

volatile sig_atomic_t g_stop = 0;

extern "C" void RequestStop(int) {
  g_stop = 1;
}

// No SA_RESTART: the poll loop's wait returns at once and the run stops cleanly.
void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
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
    std::fprintf(stderr, "velmir-cli: %s\nTry 'velmir-cli --help' for more information.\n",
                 error.what());
    return velmir::cli::kExitUsage;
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
    std::fprintf(stderr, "velmir-cli: --workdir %s: %s\n", options.workdir.c_str(),
                 ec ? ec.message().c_str() : "not a folder");
    return velmir::cli::kExitUsage;
  }
  if (options.command == Command::kReport) {
    return velmir::cli::RunReport(options, stdout, stderr);
  }
  if (options.command == Command::kShip && options.db.empty()) {
    std::fprintf(stderr, "velmir-cli: ship needs --db CONNINFO (or VELMIR_DB)\n");
    return velmir::cli::kExitUsage;
  }
  const bool live = !options.json && velmir::cli::TakesCursorMovements(STDERR_FILENO);
  velmir::cli::Console console(stdout, stderr, options.json, live);
  console.SetQuiet(options.quiet);
  if (live) console.FollowTerminalWidth(STDERR_FILENO);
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
      return velmir::cli::RunWizard(options, console, stopRequested);
    default: {
      velmir::cli::GangSession session(options, console, stopRequested);
      return session.Run();
    }
  }
}
