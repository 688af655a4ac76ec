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
  BoxQueue boxes(console);
  WizardShell shell(console, boxes, options.port);
  link::posix::TtyPort port;
  link::posix::PollLoop loop;
  loop.Add(port);
  upgrade::WizardCore core(shell, port);
  loop.OnTick = [&core, &console] {
    core.Timer1Timer();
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
      if (now >= deadline) return true;
      loop.RunOnce(
          std::min<std::chrono::nanoseconds>(deadline - now, std::chrono::milliseconds(100)));
    }
  };
  auto finish = [&](int code) {
    console.EndProgress();
    core.FormClose();
    boxes.Drain();
    return interrupted ? static_cast<int>(kExitInterrupted) : code;
  };

  try {
    core.FormShow();
  } catch (const link::CommsError& error) {
    console.Box(BoxLevel::kError, error.what());
    return finish(kExitNoUnit);
  }
  if (shell.PortMissing()) {
    console.Box(BoxLevel::kError, "port " + options.port + " is not listed (velmir-cli ports)");
    return finish(kExitNoUnit);
  }
  if (!until([&] { return core.DeviceFound(); }, std::chrono::milliseconds(options.searchMs))) {
    return finish(kExitInterrupted);
  }
  if (!core.DeviceFound()) {
    console.Box(BoxLevel::kError, core.ComboBoxCOM().items.empty()
                                      ? "no unit found: no port may hold one"
                                      : "no unit found on " + core.ComboBoxCOM().items.front());
    return finish(kExitNoUnit);
  }

  const bool upgrading = options.command == Command::kUpgrade;
  shell.SetPhase(upgrading ? "upgrade" : "verify");
  const std::size_t before = boxes.Shown().size();
  if (upgrading) {
    core.SpdBtnDownLoadClick();
  } else {
    core.SpdBtnVerifyClick();
  }
  // The wizard ends every operation with one result box, by its own time-out at the latest.
  if (!until([&] { return boxes.Shown().size() > before && core.UgState() == upgrade::kUgIdle; },
             std::chrono::hours(1))) {
    return finish(kExitInterrupted);
  }
  const bool ok =
      boxes.Shown().size() > before && boxes.Shown()[before].level == BoxLevel::kInformation;
  console.UnitResult(1, port.CommName(), core.DevLabel(), ok, upgrading ? "upgrade" : "verify");
  return finish(ok ? kExitSuccess : kExitUnitFailed);
}

}  // namespace velmir::cli
