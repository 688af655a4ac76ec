/*
 * Drives a WizardCore from a poll loop, first through the search for a unit and then through one
 * upgrade or verification. Each tick of the loop advances the core, while until() drains the
 * boxes, refreshes the console and watches for a stop. Results are read from the shell's outcome
 * tally, not from return values of the core. Once the loop is set up, every way out goes through
 * finish(), which closes the core.
 */
#include "cli/wizard_session.h"

#include <chrono>

#include "cli/cli_shell.h"
#include "cli/exit_codes.h"
#include "link/posix/poll_loop.h"
#include "link/posix/tty_port.h"
#include "upgrade/wizard_core.h"

namespace velmir::cli {

int RunWizard(const CliOptions& options, Console& console,
              const std::function<bool()>& stopRequested) {
  // The order of these objects matters: the shell uses boxes and the core uses shell and port, so
  // the core has to be destroyed before them.
  BoxQueue boxes(console);
  WizardShell shell(console, boxes, options.port);
  link::posix::TtyPort port;
  link::posix::PollLoop loop;
  loop.Add(port);
  upgrade::WizardCore core(shell, port);
  loop.OnTick = [&core, &console] {
    core.Tick();
    console.Flush();
  };

  bool interrupted = false;
  // Turns the loop until done() or the limit; false when stopped by a signal.
  auto until = [&](const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      boxes.Drain();
      console.Refresh();
      if (done()) return true;
      if (stopRequested()) {
        interrupted = true;
        return false;
      }
      const auto now = std::chrono::steady_clock::now();
      // Reaching the limit also returns true, so a caller must ask its condition again to tell
      // success from a time-out.
      if (now >= deadline) return true;
      // Waits at most 100 ms at a time, so done() and a stop are looked at regularly: with 250 ms
      // left and no other wake-up, the waits are 100, 100 and 50 ms.
      loop.RunOnce(
          std::min<std::chrono::nanoseconds>(deadline - now, std::chrono::milliseconds(100)));
    }
  };
  // A stop overrides whatever code is passed in. The boxes are drained after Close(), so one
  // raised while closing is still told.
  auto finish = [&](int code) {
    console.EndProgress();
    core.Close();
    boxes.Drain();
    return interrupted ? static_cast<int>(kExitInterrupted) : code;
  };

  try {
    core.Start();
  } catch (const link::CommsError& error) {
    console.Box(BoxLevel::kError, error.what());
    return finish(kExitNoUnit);
  }
  if (shell.PortMissing()) {
    console.Box(BoxLevel::kError, "port " + options.port + " is not listed (velmir-cli ports)");
    return finish(kExitNoUnit);
  }
  const OutcomeTally& outcomes = shell.Outcomes();
  auto found = [&] { return outcomes.Succeeded(velmir::shell::Operation::kSearch) > 0; };
  if (!until(found, std::chrono::milliseconds(options.searchMs))) {
    return finish(kExitInterrupted);
  }
  // Asked again because until() returns true on a time-out as well.
  if (!found()) {
    console.Box(BoxLevel::kError, core.PortList().items.empty()
                                      ? "no unit found: no port may hold one"
                                      : "no unit found on " + core.PortList().items.front());
    return finish(kExitNoUnit);
  }

  const bool upgrading = options.command == Command::kUpgrade;
  const velmir::shell::Operation operation =
      upgrading ? velmir::shell::Operation::kUpgrade : velmir::shell::Operation::kVerify;
  shell.SetPhase(velmir::shell::OperationName(operation));
  // Taken before the operation starts, so an outcome that arrives during the call itself is
  // counted and those of the search are not.
  const std::size_t mark = outcomes.Mark();
  if (upgrading) {
    core.Upgrade();
  } else {
    core.Verify();
  }
  // The wizard ends every operation with one outcome, by its own time-out at the latest.
  auto ended = [&] { return outcomes.Last(upgrade::kWizardChannel, operation, mark); };
  // The hour is only a backstop. If it runs out, the run goes on to the verdict below with
  // whatever the tally holds since mark.
  if (!until([&] { return ended().has_value(); }, std::chrono::hours(1))) {
    return finish(kExitInterrupted);
  }
  const bool ok = outcomes.UnitSucceeded(upgrade::kWizardChannel, operation, mark);
  // Told before finish(), while the port's name and the unit's label can still be read from an
  // open session.
  console.UnitResult(upgrade::kWizardChannel, port.CommName(), core.DevLabel(), ok,
                     velmir::shell::OperationName(operation));
  return finish(ok ? kExitSuccess : kExitUnitFailed);
}

}  // namespace velmir::cli
