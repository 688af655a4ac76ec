/*
 * Writes one unit's state into a folder of its own: the memory areas as raw bytes, and the
 * settings, counters and serial numbers as text. WriteUnitDump makes the folder, builds the texts
 * from the state, which they only read, and then writes the pieces one by one. Failures travel as
 * text in an error string, where empty means success.
 */
#include "sim/dump.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "files/safe_file.h"
#include "sim/serial_number.h"

namespace velmir::sim {

namespace {

// Offset and width count bytes. A width above 4 would lose its high bytes, because ReadLe returns
// 32 bits.
struct SettingsField {
  std::size_t offset;
  std::size_t width;
  const char* name;
};

// The named fields of the 96-byte settings block; the rest is zero or random filler.
constexpr std::array<SettingsField, 36> kSettingsFields{{
    {1, 1, "ParamB1"},        {2, 1, "ChipSeries"},   {3, 1, "ChipCode"},
    {5, 1, "AutoDetect"},     {10, 2, "MemSizeKB"},   {12, 2, "ParamW12"},
    {14, 2, "ParamW14"},      {16, 1, "VoltageCode"}, {17, 1, "OptionFlags"},
    {18, 1, "ParamB18"},      {19, 1, "ParamB19"},    {24, 2, "DataSize"},
    {26, 2, "AppSizeLimit"},  {28, 2, "BootSize"},    {32, 2, "ImageCrc"},
    {34, 2, "ImageSum"},      {40, 2, "BootCrc"},     {42, 2, "BootSum"},
    {48, 1, "ParamB48"},      {49, 1, "ParamB49"},    {50, 1, "PowerDownTime"},
    {52, 2, "ParamW52"},      {54, 1, "ChipInTime"},  {55, 1, "TakeOffTime"},
    {56, 1, "VddSettleTime"}, {57, 1, "ClockCode"},   {58, 1, "DeviceAddress"},
    {59, 1, "MtSum"},         {60, 2, "StartAddr16"}, {62, 2, "EndAddr16"},
    {64, 1, "SnFlags"},       {65, 1, "SnLength"},    {66, 2, "SnIncrement"},
    {68, 4, "QuantityLimit"}, {72, 4, "SnAddress"},   {76, 4, "SnStart"},
}};

// Goes from the highest byte down, so the byte at offset ends up lowest: 34 12 (hex) with width 2
// gives 0x12, then 0x1234. The caller keeps offset + width within bytes; the table's last field
// ends at 80 of 96.
std::uint32_t ReadLe(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t k = width; k-- > 0;) value = (value << 8) | bytes[offset + k];
  return value;
}

// Overwrites error, even on success, so a caller that collects several failures passes a fresh
// string each time.
bool WriteBytes(const std::filesystem::path& path, const void* data, std::size_t size,
                std::string& error) {
  error = files::WriteWholeFile(path, std::span(static_cast<const std::uint8_t*>(data), size));
  return error.empty();
}

}  // namespace

std::string DescribeSettings(const UnitState& state) {
  if (!state.settingsReceived) return "no settings block received\n";
  std::string out;
  char line[96];
  for (const SettingsField& f : kSettingsFields) {
    const std::uint32_t value = ReadLe(state.settings, f.offset, f.width);
    // Two hex digits are printed per byte of width, so a 2-byte value of 1024 at offset 10 shows
    // as "@10 = 0x0400 (1024)".
    std::snprintf(line, sizeof line, "%-14s @%-2zu = 0x%0*X (%u)\n", f.name, f.offset,
                  static_cast<int>(2 * f.width), value, value);
    out += line;
  }
  // The name ends at the first NUL; when there is none, find returns end() and the whole array is
  // taken.
  const auto nameEnd = std::find(state.chipName.begin(), state.chipName.end(), '\0');
  out += "ChipName           = \"" + std::string(state.chipName.begin(), nameEnd) + "\"\n";
  return out;
}

namespace {

const char* JobText(JobStatus job) {
  switch (job) {
    case JobStatus::kNone:
      return "none";
    case JobStatus::kReceiving:
      return "receiving";
    case JobStatus::kReady:
      return "ready";
    case JobStatus::kBad:
      return "bad";
  }
  return "?";
}

}  // namespace

std::string DescribeCounters(const UnitState& state, const UnitConfig& config) {
  std::string out = "name=" + config.name + "\n";
  out += std::string("unplugged=") + (state.unplugged ? "1" : "0") + "\n";
  out += std::string("settings_received=") + (state.settingsReceived ? "1" : "0") + "\n";
  out += std::string("job=") + JobText(state.job) + "\n";
  // A start that is still pending already counts as offline.
  out += std::string("offline=") +
         (state.offline.active || state.offline.startPending ? "1" : "0") + "\n";
  out += "job_chips_ok=" + std::to_string(state.offline.jobChipsOk) + "\n";
  out += "job_chips_failed=" + std::to_string(state.offline.jobChipsFailed) + "\n";
  out += "serials_given=" + std::to_string(state.serials.count) + "\n";
  // Each counter brings its own name, so one that ForEach newly visits appears here without a
  // change to this function.
  state.counters.ForEach([&](const char* name, std::uint64_t value) {
    out += std::string(name) + "=" + std::to_string(value) + "\n";
  });
  return out;
}

bool WriteUnitDump(const std::filesystem::path& dir, int unit, const UnitState& state,
                   const UnitConfig& config, std::string& error) {
  const std::filesystem::path unitDir = dir / ("unit" + std::to_string(unit));
  // Made and opened one name at a time: another user's link in a shared dump folder (or
  // as the folder itself) is refused, never followed.
  error = files::MakeFolders(unitDir);
  if (!error.empty()) return false;
  const std::string settingsText = DescribeSettings(state);
  const std::string countersText = DescribeCounters(state, config);
  const std::string serialsText = DescribeSerialNumbers(state);
  // Holds bare pointers, so the three texts are named locals that outlive the loop; a temporary
  // string would leave its pointer dangling.
  struct Piece {
    const char* name;
    const void* data;
    std::size_t size;
  };
  const Piece pieces[] = {
      {"job.bin", state.jobStorage.data(), state.jobStorage.size()},
      {"chip.bin", state.chipMemory.data(), state.chipMemory.size()},
      {"chip_boot.bin", state.chipBoot.data(), state.chipBoot.size()},
      {"fw.bin", state.fwArea.data(), state.fwArea.size()},
      {"settings.bin", state.settings.data(), state.settings.size()},
      {"settings.txt", settingsText.data(), settingsText.size()},
      {"counters.txt", countersText.data(), countersText.size()},
      {"serials.txt", serialsText.data(), serialsText.size()},
  };
  // Each file stands alone: one that fails does not keep the others from being written.
  error.clear();
  for (const Piece& piece : pieces) {
    std::string failed;
    if (!WriteBytes(unitDir / piece.name, piece.data, piece.size, failed)) {
      // Failures are joined with "; ", and the separator is left out before the first.
      error += (error.empty() ? "" : "; ") + failed;
    }
  }
  // True only when every piece was written; after a false, the files that did succeed remain in
  // the folder.
  return error.empty();
}

}  // namespace velmir::sim
