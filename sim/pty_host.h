// Runs the simulated units on pseudo-terminals: one pty per unit, registered in the port table
// folder, driven by one poll loop with the real clock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sim/options.h"

namespace velmir::sim {

class PtyHost {
 public:
  explicit PtyHost(SimOptions options);
  ~PtyHost();
  PtyHost(const PtyHost&) = delete;
  PtyHost& operator=(const PtyHost&) = delete;

  // Creates and registers every unit under the first free names simN and prints
  // "unit K: <device> as <name>" for each, then "ready".
  // Returns false with error set when a pty cannot be made or a port cannot be registered.
  bool Start(std::string& error);
  // Serves the units until SIGINT or SIGTERM, or until a capture write fails; writes the dump
  // on SIGUSR1 and at the end; removes the port entries. Returns the exit code: 1 when any
  // dump or capture failed, else 0.
  int Run();

 private:
  struct Hosted;

  // A new pseudo-terminal for the unit's line.
  bool OpenLine(Hosted& h, std::string& error);
  // The unit's line comes back under the same port name after a replug.
  void Replug(Hosted& h);
  void Service(Hosted& h);
  void ReadInput(Hosted& h);
  void FlushOutput(Hosted& h);
  void CloseUnit(Hosted& h, const char* why);
  void WriteDump();
  // Appends what unit h read to its capture file; a failure is told and ends the run.
  void Capture(Hosted& h, std::span<const std::uint8_t> bytes);

  SimOptions options_;
  std::vector<std::unique_ptr<Hosted>> units_;
  int signalPipe_[2] = {-1, -1};
  bool dumpFailed_ = false;
  bool captureFailed_ = false;
};

}  // namespace velmir::sim
