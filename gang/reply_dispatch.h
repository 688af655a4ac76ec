// What a connected channel does with a decoded frame: hand it to the routine of the reply
// that the channel awaits, or, when it awaits none, to production progress.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "gang/job/operation.h"
#include "gang/production/production.h"
#include "link/frame_receiver.h"

namespace velmir::gang {

// Handles a judged reply on a channel whose PendingCmd named the routine.
using ReplyRoutine = void (*)(OperationContext& ops, DeviceChannel& channel, const Reply& reply);

// The routine for a PendingCmd value on a device; nullptr when the value awaits no reply of
// its own there (read-back replies are device 1's alone).
ReplyRoutine ReplyRoutineFor(PendingCommand pendingCmd, int device);

// frame is one frame as the receive path decoded it (its packet in the channel's PacketBuf).
// A frame that does not decode ends a running operation with its result's text and is
// dropped silently on an idle channel.
void DispatchReply(OperationContext& ops, InfoPacketTaker& idle, DeviceChannel& channel,
                   const link::ReceivedFrame& frame);

}  // namespace velmir::gang
