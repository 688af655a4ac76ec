/*
 * Supplies what the shared channel routines need to treat eight units alike: a constant table of
 * timings, frame limits and report texts, the mapping from an awaited reply to its operation, and
 * the gauge setters. The functions keep no state of their own; the setters change only the gauge
 * they are given.
 */
#include "gang/channel/channel.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace velmir::gang {
namespace {

// Unit 1 also reads chips back, whose blocks take longer, so its limits are wider; its short
// frame limit lets a 6- or 7-byte frame through to the dispatcher, which then rejects it.
constexpr std::array<ChannelTraits, kChannelCount> kChannelTraits = {{
    {1000, 6, 2000, "Device 1: Operation Timeout!",
     "Channel 1 : Initial Programming Interface ....", "Successed !", true},
    {500, 8, 500, "Device 2: Operation Timeout!", "Channel 2 : Start Auto-Programming....",
     "Successed!", true},
    {500, 8, 500, "Device 3: Operation Timeout!", "Channel 3 : Start Auto-Programming....",
     "Successed!", true},
    {500, 8, 500, "Device 4: Operation Timeout!", "Channel 4 : Start Auto-Programming....",
     "Successed!", true},
    {500, 8, 500, "Device 5: Operation Timeout!", "Channel 5 : Start Auto-Programming....",
     "Successed!", false},
    {500, 8, 500, "Device 6: Operation Timeout!", "Channel 6 : Start Auto-Programming....",
     "Successed!", false},
    {500, 8, 500, "Device 7: Operation Timeout!", "Channel 7 : Start Auto-Programming....",
     "Successed!", false},
    {500, 8, 500, "Device 8: Operation Timeout!", "Channel 8 : Start Auto-Programming....",
     "Successed!", false},
}};

}  // namespace

// Channel numbers start at 1 while the table starts at 0, so channel 8 reads entry 7. The
// reference stays valid for the whole run.
const ChannelTraits& ChannelTraitsOf(int number) {
  if (number < 1 || number > kChannelCount) {
    throw std::out_of_range("No device channel " + std::to_string(number));
  }
  return kChannelTraits[static_cast<std::size_t>(number - 1)];
}

// kNone means that no unit has answered yet, hence a search; only kIdle, or a value outside the
// enumeration, reaches kMonitoring.
Operation OperationOf(PendingCommand pending) {
  switch (pending) {
    case PendingCommand::kDownloadStart:
    case PendingCommand::kWriteMain:
    case PendingCommand::kWriteBoot:
      return Operation::kDownload;
    case PendingCommand::kProgramBoot:
    case PendingCommand::kProgramMain:
      return Operation::kProgram;
    case PendingCommand::kRead:
      return Operation::kReadChip;
    case PendingCommand::kNone:
      return Operation::kSearch;
    case PendingCommand::kIdle:
      break;
  }
  return Operation::kMonitoring;
}

// Raising a negative maximum to 0 keeps the bounds in order, as clamp requires.
void SetGaugePosition(GaugeView& gauge, int position) {
  gauge.position = std::clamp(position, 0, std::max(gauge.maximum, 0));
}

// Lowering the maximum to 50 pulls a position of 80 down to 50; raising it again does not restore
// 80.
void SetGaugeMaximum(GaugeView& gauge, int maximum) {
  gauge.maximum = std::max(maximum, 0);
  gauge.position = std::clamp(gauge.position, 0, gauge.maximum);
}

}  // namespace velmir::gang
