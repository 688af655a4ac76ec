// How an operation on one device starts and ends, as the operator sees it.
#pragma once

#include <cstdint>

#include "gang/job/operation.h"

namespace velmir::gang {

// Starts an operation phase: CurrentBlock 0, the channel's operation time-out, Busy,
// EndBlock := memSizeKB, gauge at 3 of maximum in blue.
void StartDeviceProgress(DeviceChannel& channel, std::uint16_t maximum, std::uint16_t memSizeKB,
                         OperationReporter& report);

// A block the unit took: CurrentBlock one block on and the gauge with it. True while blocks
// remain before EndBlock.
bool AdvanceBlock(DeviceChannel& channel, OperationReporter& report);

// Every end of an operation on a channel: idle, a full gauge, what ViewOf(outcome) shows
// (gauge colour, "Operation Failed!" or "Operation Success!", the status box), then the
// outcome is published. The operation is the one the channel was waiting for.
void EndOperation(DeviceChannel& channel, OutcomeKind kind, std::uint8_t code,
                  OperationReporter& report);

inline void EndOperationOk(DeviceChannel& channel, OperationReporter& report) {
  EndOperation(channel, OutcomeKind::kOk, 0, report);
}

// A failure status ends the operation, its text in a box.
inline void FailOperation(DeviceChannel& channel, std::uint8_t code, OperationReporter& report) {
  EndOperation(channel, OutcomeKind::kUnitStatus, code, report);
}

// After a sender: a write the port refused ends the operation at once, as the unit will
// never answer it. Returns sent.
bool SentOrFailed(DeviceChannel& channel, bool sent, OperationReporter& report);

}  // namespace velmir::gang
