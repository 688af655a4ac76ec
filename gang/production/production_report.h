// The shift report: what the production records (Production_*.csv, see production_record.h)
// say about a run or a shift, per unit and in total, read back from the files.
//
// Reading never fails as a whole: a file that cannot be read, a header with a column this
// program does not know, and a line that is damaged (wrong number of fields, a channel or
// result that is no number, a time that is no ISO 8601 time) are each noted with the file and
// line, and the rest is read. Unknown columns are skipped, the known ones are still taken;
// a file without the time, channel or result_code column is skipped whole.
//
// Figures: a cycle is one line; result 6 is OK, every other result NG (30, read protection not
// set, included). Yield is OK / cycles. Chips per hour are the cycles over the time from the
// first to the last line, pauses included; with less than a second between them there is
// no rate.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace velmir::gang {

// One line of a record, as far as the report needs it.
struct RecordRow {
  std::string time;     // as written, ISO 8601 with offset
  long long epoch = 0;  // the same instant in seconds since 1970 (UTC)
  int channel = 0;      // 1..8
  std::string port;
  std::string unit;
  int resultCode = 0;
  std::string resultText;
  // The job's five fields as written; all empty when the unit was not given a job by a
  // Download of that run.
  std::string chip, dataSize, imageCrc, imageSum, bootCrc;
};

// Something in the records that was not taken.
struct RecordProblem {
  std::string file;
  int line = 0;  // 1 is the header; 0: the file as a whole
  std::string what;
};

struct RecordSet {
  std::vector<RecordRow> rows;
  std::vector<RecordProblem> problems;
  int filesRead = 0;
};

// Parses one file's text (RFC 4180; a quoted field may hold line ends) into set. fileName
// only names the file in problems.
void ParseProductionRecord(std::string_view text, const std::string& fileName, RecordSet& set);
// Reads one file from disk (through the bounded input reader) and parses it.
void ReadProductionRecordFile(const std::filesystem::path& file, RecordSet& set);
// The Production_*.csv files of folder, by name (so by date). An unreadable folder is a
// problem in set.
std::vector<std::filesystem::path> ProductionRecordFiles(const std::filesystem::path& folder,
                                                         RecordSet& set);

// "2026-12-15T10:31:12+01:00" (also with 'Z', a space for 'T', fractions of a second) to
// seconds since 1970 UTC. Without an offset the time is local. A date alone or a time without
// seconds is taken at its start; rangeEnd takes it at its end instead (the last second of
// the day or minute), for a --to limit.
std::optional<long long> IsoTimeToEpoch(std::string_view text, bool rangeEnd = false);

// Keeps the rows from..to (inclusive, seconds since 1970).
void KeepTimeRange(RecordSet& set, std::optional<long long> from, std::optional<long long> to);

struct FailureCount {
  int code = 0;
  std::string text;  // the result text of the first such line
  long long count = 0;
};

struct Figures {
  long long cycles = 0;
  long long ok = 0;
  long long ng = 0;
  std::string firstTime, lastTime;  // as written in the records
  long long firstEpoch = 0, lastEpoch = 0;
  std::vector<FailureCount> failures;  // most frequent first, then by code

  // OK / cycles, nullopt without cycles.
  std::optional<double> Yield() const;
  // Cycles per hour from the first to the last line; nullopt below one second.
  std::optional<double> ChipsPerHour() const;
};

struct ChannelFigures {
  int channel = 0;
  std::string port, unit;  // as the last line of the channel says
  Figures figures;
};

// The five fields that say which job a chip got; all empty: no job known.
using JobKey = std::tuple<std::string, std::string, std::string, std::string, std::string>;

struct JobFigures {
  JobKey job;
  std::vector<int> channels;  // ascending
  Figures figures;
};

// Cycles and OK of one period of time, for the charts.
struct PeriodCount {
  long long start = 0;  // seconds since 1970
  long long cycles = 0;
  long long ok = 0;
};

struct ShiftReport {
  Figures total;
  std::vector<ChannelFigures> channels;  // the channels that have lines, ascending
  std::vector<JobFigures> jobs;          // in the order of their first line
  long long periodSeconds = 0;
  // Per channel (index 0: all units) the periods from the first to the last line.
  std::map<int, std::vector<PeriodCount>> periods;
};

ShiftReport MakeShiftReport(const std::vector<RecordRow>& rows);

}  // namespace velmir::gang
