/*
 * Plans how the participating units share one run of serial numbers, and applies that plan to a
 * single channel. PlanSnShares gives each participant a slot counted from 1; SettingsOfChannel
 * later turns the slot into that unit's start and increment.
 */
#include "gang/job/sn_split.h"

#include <cstdio>

namespace velmir::gang {

JobSettings SettingsOfChannel(const Job& job, int channel) {
  JobSettings settings = job.settings;
  // Without a plan, or for a channel outside it, the copy goes back unchanged. Slot 0 means the
  // channel takes no part, so slot - 1 below cannot go under zero.
  if (job.snShares == nullptr || channel < 1 || channel > 8) return settings;
  const SnShares& shares = *job.snShares;
  const std::uint8_t slot = shares.slot[static_cast<std::size_t>(channel - 1)];
  if (slot == 0 || shares.units == 0) return settings;
  // The plan has checked that the increment fits its 16 bits; the start wraps as the unit's
  // own 32-bit counter would.
  settings.SnStart = static_cast<std::uint32_t>(settings.SnStart +
                                                std::uint32_t{slot - 1u} * settings.SnIncrement);
  // Must follow the start, which needs the original increment. Start 100, increment 2 and three
  // units give slot 2 the start 102 and the increment 6: 102, 108, 114.
  settings.SnIncrement = static_cast<std::uint16_t>(settings.SnIncrement * shares.units);
  return settings;
}

SnPlan PlanSnShares(const SerialNumberOptions& sn, const JobSettings& settings,
                    const std::array<bool, 8>& takesPart) {
  SnPlan plan;
  unsigned units = 0;
  for (bool part : takesPart) units += part ? 1 : 0;
  if (!sn.CheckBoxSN || units < 2) return plan;
  if (!sn.SnSplit) {
    plan.sameStart = true;
    return plan;
  }
  const unsigned long increment = static_cast<unsigned long>(units) * settings.SnIncrement;
  // Eight units with increment 8191 give 65528 and pass; with 8192 they give 65536 and are
  // refused.
  if (increment > 0xFFFF) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "Serial number ranges cannot be split: %u units x increment %u = %lu, more "
                  "than the unit's 16-bit increment (65535) holds!",
                  units, static_cast<unsigned>(settings.SnIncrement), increment);
    plan.refusal = text;
    return plan;
  }
  plan.shares.units = static_cast<std::uint8_t>(units);
  std::uint8_t next = 0;
  for (std::size_t i = 0; i < takesPart.size(); ++i) {
    // Slots count participants, not channels: channels 2, 5 and 7 get slots 1, 2 and 3, which
    // leaves no gaps in the numbers.
    if (takesPart[i]) plan.shares.slot[i] = ++next;
  }
  return plan;
}

}  // namespace velmir::gang
