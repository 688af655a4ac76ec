/*
 * Answers questions about a run by scanning the outcomes in the order Add stored them. A since
 * value is an index taken from Mark, so entries before it are passed over. Nothing is cached: a
 * query reflects what has been added up to that moment.
 */
#include "cli/outcome_tally.h"

namespace velmir::cli {

std::optional<shell::Outcome> OutcomeTally::Last(int channel, shell::Operation operation,
                                                 std::size_t since) const {
  // Walks backwards so the newest match wins; i stays one above the index because an unsigned
  // count cannot go below zero. With since 2 and five outcomes it looks at 4, 3, 2.
  for (std::size_t i = outcomes_.size(); i > since; --i) {
    const shell::Outcome& outcome = outcomes_[i - 1];
    if (outcome.channel == channel && outcome.operation == operation) return outcome;
  }
  return std::nullopt;
}

std::optional<shell::Outcome> OutcomeTally::LastOn(int channel) const {
  for (std::size_t i = outcomes_.size(); i > 0; --i) {
    if (outcomes_[i - 1].channel == channel) return outcomes_[i - 1];
  }
  return std::nullopt;
}

int OutcomeTally::Succeeded(shell::Operation operation, std::size_t since) const {
  int count = 0;
  for (std::size_t i = since; i < outcomes_.size(); ++i) {
    count += outcomes_[i].operation == operation && outcomes_[i].Succeeded() ? 1 : 0;
  }
  return count;
}

int OutcomeTally::Failed(shell::Operation operation, std::size_t since) const {
  int count = 0;
  for (std::size_t i = since; i < outcomes_.size(); ++i) {
    // Counts outcomes, not channels: a unit that failed twice adds two.
    count += outcomes_[i].operation == operation && !outcomes_[i].Succeeded() ? 1 : 0;
  }
  return count;
}

bool OutcomeTally::Lost(int channel, std::size_t since) const {
  for (std::size_t i = since; i < outcomes_.size(); ++i) {
    if (outcomes_[i].channel == channel && outcomes_[i].kind == shell::OutcomeKind::kLost) {
      return true;
    }
  }
  return false;
}

}  // namespace velmir::cli
