// How an operation on one device starts and ends, as the operator sees it.
#pragma once

#include <cstdint>

#include "gang/core_state.h"

namespace velmir::gang {

void StartDeviceProgress(CoreState& core, int device, std::uint16_t maximum);
void ReportDeviceResult(CoreState& core, int device, bool failed);
void ShowDeviceStatus(CoreState& core, int device, std::uint8_t code);

}  // namespace velmir::gang
