// Program: one chip in a unit programmed under the PC's control, the bootloader first when
// the chip uses one, then the application block by block. One channel's chain; the
// Program click starts it on every channel that takes part.
#pragma once

#include "gang/job/operation.h"

namespace velmir::gang {

void StartBootProgramming(OperationContext& ops, DeviceChannel& channel);
void StartMainProgramming(OperationContext& ops, DeviceChannel& channel);

// The reply routines, by the PendingCmd they answer.
void OnProgramBootReply(OperationContext& ops, DeviceChannel& channel, const Reply& reply);
void OnProgramBlockReply(OperationContext& ops, DeviceChannel& channel, const Reply& reply);

}  // namespace velmir::gang
