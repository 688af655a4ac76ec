// The production record: one CSV line for every finished off-line cycle, appended to the
// day's file in the start folder as the cycle finishes, so that a crash of the program loses
// nothing and a power cut at most the last second. Manufacturing systems read it; the production
// logs (the whole pane every 2000 cycles) stay as they are beside it.
//
// File: <start folder>/Production_YYYY-MM-DD.csv (the date of the line's time), UTF-8, lines
// ended by CR LF, a header line first. Fields are quoted when they hold a comma, a quote or
// a line end (quotes doubled).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmir::gang {

// What identifies the job a unit was given by the last Download of this run.
struct JobFingerprint {
  std::string chipName;  // as MCUNameEdit showed it
  std::uint16_t dataSize = 0;
  std::uint16_t imageCrc = 0;
  std::uint16_t imageSum = 0;
  std::uint16_t bootCrc = 0;
};

struct ProductionEntry {
  std::string isoTime;  // ISO 8601 local time with offset
  int channel = 0;      // 1..8
  std::string port;
  std::string unitName;
  std::uint8_t resultCode = 0;
  std::string resultText;  // as the pane's "Progrmming Completed" line ends
  std::int32_t channelOk = 0;
  std::int32_t channelNg = 0;
  std::int32_t totalOk = 0;
  std::int32_t totalNg = 0;
  std::optional<JobFingerprint> job;  // nullopt: no Download in this run
};

// "time,channel,port,unit,result_code,result_text,channel_ok,channel_ng,total_ok,total_ng,
// chip,data_size,image_crc,image_sum,boot_crc".
std::string_view ProductionRecordHeader();
// One line without its line end. Numbers are decimal, the three check values four upper-case
// hexadecimal digits with 0x; the job's five fields are empty without a job.
std::string ProductionRecordLine(const ProductionEntry& entry);
// "Production_" + the first ten characters of the ISO time + ".csv".
std::string ProductionRecordFileName(std::string_view isoTime);

// Appends the entry's line to its day's file in folder (the header first when the file is
// new) through the safe writer, handed to the system at once; with syncToDisk the file also
// reaches the disk before this returns (a few ms on a plain disk, so the caller asks for it
// about once a second). Returns "" or what failed, with the system's reason; a failed append
// leaves the file as it was.
std::string AppendProductionRecord(const std::filesystem::path& folder,
                                   const ProductionEntry& entry, bool syncToDisk);

}  // namespace velmir::gang
