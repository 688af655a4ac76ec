// The start of off-line monitoring on one connected channel: the unit is sent off to
// program on its own; the channel awaits nothing and takes its reports as they come.
// Busy and the time-out are left alone.
#pragma once

#include "gang/job/operation.h"

namespace velmir::gang {

void StartMonitoring(OperationContext& ops, DeviceChannel& channel);

}  // namespace velmir::gang
