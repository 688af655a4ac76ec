// Off-line mode: with a stored, checked job the unit programs chips on its own and reports
// every step of each cycle in info packets, spread evenly over the cycle time.
//
// A cycle sends: 16, 32, 48, then 64 with ProgressCount 0, 4, ... up to ProgressTotal =
// MemSizeKB, then 112, then 240 with the result (6, or 0x31 with the failure share). A good
// chip gets the job's application and bootloader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "sim/unit.h"

namespace velmir::sim {

// Ends off-line mode at once; a cycle in progress is dropped without its 240 packet.
void LeaveOffline(UnitState& state);

// Writes the info packet that is due by now into out and returns its length, 0 when none is
// due. Call it until it returns 0. A packet sent late moves the rest of the cycle with it,
// so a unit that was not ticked for a while does not burst.
std::size_t NextOfflinePacket(UnitState& state, const UnitConfig& config, SimTime now,
                              std::span<std::uint8_t> out);

// When the next info packet is due; nullopt when the unit is not off-line.
std::optional<SimTime> OfflineDue(const UnitState& state);

// Info packets in one cycle of a job of memKb KB.
std::size_t OfflinePacketsPerCycle(std::uint16_t memKb);

}  // namespace velmir::sim
