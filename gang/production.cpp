/*
 * Accepts an info packet and returns, leaving channel and reporter untouched.
 */
#include "gang/production.h"

namespace velmir::gang {

void ProductionProgress::TakeInfoPacket(DeviceChannel& /*channel*/,
                                        std::span<const std::uint8_t> /*packet*/) {}

}  // namespace velmir::gang
