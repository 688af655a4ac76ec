// The simulator's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/unit.h"

namespace velmir::sim {

inline constexpr int kDefaultUnits = 8;
inline constexpr int kMaxUnits = 64;

struct SimOptions {
  int units = kDefaultUnits;
  bool unitsGiven = false;
  bool pace = false;
  bool help = false;
  bool version = false;
  std::string dumpDir;
  // Every byte each unit reads, appended to DIR/unitK.bin as it arrives (see --help).
  std::string captureDir;
  std::string samplesDir;
  // Per-unit configurations, index 0 is unit 1; sized to units.
  std::vector<UnitConfig> unitConfigs;
};

// Parses args (without the program name). On failure returns nullopt with error set to a
// one-line message naming the offending argument.
std::optional<SimOptions> ParseOptions(std::span<const std::string> args, std::string& error);

// The --help text.
std::string UsageText();

}  // namespace velmir::sim
