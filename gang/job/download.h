// Download: the job (download start with the settings block, the application blocks, the
// bootloader block) into a unit's storage, then the unit is sent off to program on its own.
// One channel's chain; the Download click starts it on every channel that takes part.
#pragma once

#include "gang/job/operation.h"

namespace velmir::gang {

// Announces the device, starts its gauge at MemSizeKB + 2 and sends the download start.
void StartDownload(OperationContext& ops, DeviceChannel& channel);

// The reply routines, by the PendingCmd they answer.
void OnDownloadStartReply(OperationContext& ops, DeviceChannel& channel, const Reply& reply);
void OnMainBlockReply(OperationContext& ops, DeviceChannel& channel, const Reply& reply);
void OnBootBlockReply(OperationContext& ops, DeviceChannel& channel, const Reply& reply);

}  // namespace velmir::gang
