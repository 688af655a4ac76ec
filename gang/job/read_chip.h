// Read Chip: device 1 reads its chip back into the image buffer, block by block; at the
// end the buffer counts as a loaded image of the whole chip and is shown.
#pragma once

#include "gang/job/operation.h"

namespace velmir::gang {

// Announces the read and asks for the chip's first block. The whole chip (ChipSizeKB) is
// read, so that nothing of an earlier image stays in the range the image then covers.
void StartChipRead(OperationContext& ops, DeviceChannel& channel);

// A read reply must carry exactly one block; any other reply ends the read with
// "Read Data Error!" and leaves the image buffer as it was.
void OnReadBlockReply(OperationContext& ops, DeviceChannel& channel, const Reply& reply);

}  // namespace velmir::gang
