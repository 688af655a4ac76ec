// What a connected channel does with a frame: decode it, then hand it to the routine of the
// reply that the channel awaits, or, when it awaits none, to the progress reports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gang/core_state.h"

namespace velmir::gang {

// Handles a judged reply (status as CheckReplyStatus gives it) on a channel whose
// PendingCmd named the routine. The decoded reply lies in the channel's PacketBuf.
using ReplyRoutine = void (*)(CoreState& core, DeviceChannel& channel, std::uint8_t status);

// The routine for a PendingCmd value; nullptr when the value awaits no reply of its own.
ReplyRoutine ReplyRoutineFor(std::uint8_t pendingCmd);

// The frame lies in channel.FrameBuf (frameLen bytes); it is decoded into PacketBuf.
void DispatchReply(CoreState& core, DeviceChannel& channel, std::size_t frameLen);

}  // namespace velmir::gang
