// How an operation on one device starts and ends, as the operator sees it.
#pragma once

#include <cstdint>

#include "gang/operation.h"

namespace velmir::gang {

// Starts an operation phase: CurrentBlock 0, the channel's operation time-out, Busy,
// EndBlock := memSizeKB, gauge at 3 of maximum in blue.
void StartDeviceProgress(DeviceChannel& channel, std::uint16_t maximum, std::uint16_t memSizeKB,
                         OperationReporter& report);

// Ends an operation: idle, a full gauge (red when failed), "Operation Failed!" or
// "Operation Success!".
void ReportDeviceResult(DeviceChannel& channel, bool failed, OperationReporter& report);

// A failure status ends the operation: ReportDeviceResult, then the status's text in a box.
void FailOperation(DeviceChannel& channel, std::uint8_t code, OperationReporter& report);

// After a sender: a write the port refused ends the operation at once, as the unit will
// never answer it. Returns sent.
bool SentOrFailed(DeviceChannel& channel, bool sent, OperationReporter& report);

}  // namespace velmir::gang
