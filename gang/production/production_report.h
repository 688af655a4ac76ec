// The shift report: what the production records (read by record/record_reader.h) say about a
// run or a shift, per unit and in total.
//
// Figures: a cycle is one line; result 6 is OK, every other result NG (30, read protection not
// set, included). Yield is OK / cycles. Chips per hour are the cycles over the time from the
// first to the last line, pauses included; with less than a second between them there is
// no rate.
//
// The report is tallied as the lines are read (ShiftReportBuilder is the records' row sink),
// so that its memory is bounded by the channels, the jobs and the periods, not by the lines:
// jobs are found by hash, and the periods of the charts are merged into longer ones as the
// lines' span grows, so that there are never more than a few hundred of them, whatever the
// dates.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "record/record_reader.h"

namespace velmir::gang {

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

// A released job (its job_id known) is one group whatever else its lines say; the others are
// grouped by their five fields.
struct JobFigures {
  JobKey job;
  std::vector<int> channels;  // ascending
  Figures figures;
  std::string jobId, jobName;  // the released job file's; empty: typed by hand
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

// Tallies the lines handed to it that lie within from..to (inclusive, seconds since 1970).
class ShiftReportBuilder final : public record::RecordRowSink {
 public:
  ShiftReportBuilder(std::optional<long long> from = std::nullopt,
                     std::optional<long long> to = std::nullopt);
  void Row(const record::RecordRowView& row) override;
  ShiftReport Finish();

 private:
  struct JobHash {
    std::size_t operator()(const JobKey& key) const;
  };
  void AddToPeriod(const record::RecordRowView& row);

  std::optional<long long> from_, to_;
  Figures total_;
  std::array<ChannelFigures, 9> channels_{};  // index: the channel
  std::vector<JobFigures> jobs_;
  std::unordered_map<JobKey, std::size_t, JobHash> jobIndex_;   // jobs typed by hand
  std::unordered_map<std::string, std::size_t> releasedIndex_;  // released jobs, by job_id
  std::size_t lastJob_ = 0;  // consecutive lines mostly share their job
  long long periodSeconds_ = 60;
  // Per period (seconds since 1970 / periodSeconds_), per channel (0: all units): cycles, OK.
  std::map<long long, std::array<std::pair<long long, long long>, 9>> periods_;
};

// The report of rows already read.
ShiftReport MakeShiftReport(const std::vector<record::RecordRow>& rows);

}  // namespace velmir::gang
