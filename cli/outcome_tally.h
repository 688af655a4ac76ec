// The outcomes a run's core published, in order: what velmir-cli decides a command's result
// from. It never judges by a gauge's colour or by what a box says.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "shell/outcome.h"

namespace velmir::cli {

class OutcomeTally {
 public:
  void Add(const shell::Outcome& outcome) { outcomes_.push_back(outcome); }

  // A mark to count from: the outcomes published after it belong to what followed.
  std::size_t Mark() const { return outcomes_.size(); }

  // The channel's last outcome of the operation since the mark; nullopt while none ended.
  std::optional<shell::Outcome> Last(int channel, shell::Operation operation,
                                     std::size_t since = 0) const;
  // The channel's last outcome of any operation.
  std::optional<shell::Outcome> LastOn(int channel) const;
  // How many of the operation's outcomes since the mark succeeded and failed.
  int Succeeded(shell::Operation operation, std::size_t since = 0) const;
  int Failed(shell::Operation operation, std::size_t since = 0) const;
  // The channel's unit was lost since the mark.
  bool Lost(int channel, std::size_t since = 0) const;

  // The verdict on one unit: its operation ended since the mark, and ended well. A unit still
  // running has no outcome and has not succeeded.
  bool UnitSucceeded(int channel, shell::Operation operation, std::size_t since) const {
    const std::optional<shell::Outcome> last = Last(channel, operation, since);
    return last && last->Succeeded();
  }

  const std::vector<shell::Outcome>& All() const { return outcomes_; }

 private:
  std::vector<shell::Outcome> outcomes_;
};

}  // namespace velmir::cli
