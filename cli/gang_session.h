// One velmir-cli run of the gang programmer: eight Qt-free ports, the core, a poll loop with
// the 10 ms tick, and the steps an operator would take in the window (start-up search, chip,
// image, the command), judged from the core's views into an exit status.
//
// Contract:
//  - Run() returns one of the ExitCode values and never throws for what the units, the
//    files or the options do: every failure has been told on the console first.
//  - Channels outside CliOptions::units get a port that never opens, so their units are not
//    touched at all; the others are numbered as in the window (the n-th listed port is
//    channel n).
//  - A stop request (StopRequested() turning true, normally SIGINT) ends the run at the next
//    turn of the loop: ports closed, the run log written, counts printed, kExitInterrupted.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cli/cli_shell.h"
#include "cli/console.h"
#include "cli/line_events.h"
#include "cli/options.h"
#include "gang/gang_core.h"
#include "link/port_watch.h"
#include "link/posix/poll_loop.h"
#include "link/posix/tty_port.h"
#include "link/traced_port.h"
#include "link/wire_trace.h"
#include "store/record_sender.h"

namespace velmir::cli {

// A port of a channel left out of the run: it never opens.
class StandbyPort final : public link::SerialPort {
 public:
  void Open() override {}
  void Close() override {}
  bool IsOpen() const override { return false; }
  bool Write(std::span<const std::uint8_t>) override { return false; }
};

class GangSession {
 public:
  GangSession(const CliOptions& options, Console& console, std::function<bool()> stopRequested);
  ~GangSession();
  GangSession(const GangSession&) = delete;
  GangSession& operator=(const GangSession&) = delete;

  int Run();

 private:
  enum class Wait { kDone, kStopped };

  // Turns the loop until done() or a stop request; boxes are shown between turns.
  Wait Until(const std::function<bool()>& done, std::chrono::milliseconds limit);
  int Search();
  // "the listed ports are a, b (see velmir-cli ports)", or that none is.
  std::string ListedPortsText() const;
  // "port a is in use by process 12 (velmir-cli); port b ..." for each held port (only the
  // one named, when one is); "" when none is held.
  std::string BusyPortsText(const std::string& only) const;
  int ChooseChipAndImage();
  // failed gets the units that took part and did not succeed.
  int Operate(std::array<bool, gang::kChannelCount>& failed);
  // Follows off-line production until every followed unit is done; failed units are not
  // waited for.
  int Follow(const std::array<bool, gang::kChannelCount>& failed);
  int Finish(int code);
  // Tells what this run could not write (record lines, files); true when anything.
  bool TellUnwritten();
  // The sender's state changes and stored lines since the last tick, as events.
  void TellDb();
  gang::LogSettings RunLogSettings() const;
  int ListFoundUnits();
  bool ChannelChosen(int number) const;
  long long FinishedCycles() const;
  void PrintCounts();

  const CliOptions& options_;
  Console& console_;
  std::function<bool()> stopRequested_;
  BoxQueue boxes_;
  LineEvents events_;
  GangShell shell_;
  link::posix::PollLoop loop_;
  link::PortWatch watch_;                   // units plugged in or out while the run goes on
  std::unique_ptr<link::WireTrace> trace_;  // VELMIR_TRACE
  std::string traceUnwritten_;              // VELMIR_TRACE's file when it could not be opened
  std::array<std::unique_ptr<link::SerialPort>, gang::kChannelCount> owned_;
  std::array<StandbyPort, gang::kChannelCount> standby_;
  std::unique_ptr<gang::GangCore> core_;
  std::unique_ptr<store::RecordSender> sender_;  // --db: the record to the central store
  gang::FormOptions form_;
  bool interrupted_ = false;
  bool countsPrinted_ = false;
};

}  // namespace velmir::cli
