// What a unit holds, written to files so that a test can compare what arrived with what was
// sent: DIR/unitK/job.bin (job storage), chip.bin (simulated chip memory), chip_boot.bin (the
// chip's bootloader area), fw.bin (the firmware update area), settings.bin (last settings
// block, raw), settings.txt (the same, field by field, and the chip name), counters.txt and
// serials.txt (the serial number of every good chip since the job arrived).
#pragma once

#include <filesystem>
#include <string>

#include "sim/unit.h"

namespace velmir::sim {

// The settings block field by field, one "Name = value" line each, then the chip name, or a
// line saying that none has arrived.
std::string DescribeSettings(const UnitState& state);

// "key=value" lines: the unit's name, whether it has hung up, the job and off-line state, then
// every counter.
std::string DescribeCounters(const UnitState& state, const UnitConfig& config);

// Writes the files of unit number unit (1-based) below dir; each file is replaced whole
// through the safe writer, or left as it was. Returns false with error naming every file
// that failed and why.
bool WriteUnitDump(const std::filesystem::path& dir, int unit, const UnitState& state,
                   const UnitConfig& config, std::string& error);

}  // namespace velmir::sim
