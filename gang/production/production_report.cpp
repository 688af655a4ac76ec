/*
 * Builds a shift report from record rows in a single pass. Row adds each row within the time
 * bounds to the total, its channel, its job and a tally by period; Finish then ranks the failures
 * and spreads the tally over evenly spaced periods. The rows themselves are not kept. The tally
 * starts with short periods and merges them as the time span grows, using the same list of lengths
 * as the report, so that no count has to be split.
 */
#include "gang/production/production_report.h"

#include <algorithm>
#include <array>

namespace velmir::gang {

using record::RecordRow;

namespace {

// Rows may come in any order, since the first and last times are found by comparison. Among rows
// of the same second, the first fed gives the first time and the last fed the last time.
void AddTo(Figures& figures, const record::RecordRowView& row) {
  if (figures.cycles == 0 || row.epoch < figures.firstEpoch) {
    figures.firstEpoch = row.epoch;
    figures.firstTime.assign(row.time);
  }
  if (figures.cycles == 0 || row.epoch >= figures.lastEpoch) {
    figures.lastEpoch = row.epoch;
    figures.lastTime.assign(row.time);
  }
  // Raised only after the comparisons above, which take a count of 0 to mean that no time is set
  // yet.
  ++figures.cycles;
  if (row.resultCode == 6) {
    ++figures.ok;
    return;
  }
  ++figures.ng;
  // At most 255 codes: a short list is faster to search than a map is to keep.
  auto found = std::find_if(figures.failures.begin(), figures.failures.end(),
                            [&](const FailureCount& f) { return f.code == row.resultCode; });
  if (found == figures.failures.end()) {
    // The text of the first row with this code is kept for all later ones.
    figures.failures.push_back({row.resultCode, std::string(row.resultText), 1});
  } else {
    ++found->count;
  }
}

void RankFailures(Figures& figures) {
  std::sort(figures.failures.begin(), figures.failures.end(),
            [](const FailureCount& a, const FailureCount& b) {
              // Equal counts are ordered by code, so the same failures are listed in the same
              // order whatever order the rows came in.
              return a.count != b.count ? a.count > b.count : a.code < b.code;
            });
}

// The lengths a chart's period may have; each divides the next, so that periods merge into
// longer ones exactly. Beyond a week they double, so that any span has few periods.
constexpr std::array<long long, 9> kPeriodChoices = {60,    300,   900,   1800,     3600,
                                                     10800, 21600, 86400, 7 * 86400};
constexpr long long kMostPeriods = 96;

// 3600 is followed by 10800; past the end of the list the length doubles, so 604800, a week, is
// followed by 1209600.
long long NextPeriod(long long period) {
  for (long long choice : kPeriodChoices) {
    if (choice > period) return choice;
  }
  return period * 2;
}

// An eight-hour span of 28800 seconds gives 480 periods of 60 and 96 of 300, both too many, so it
// gets 900 seconds and 32 periods.
long long PeriodFor(long long span) {
  long long period = kPeriodChoices.front();
  while (span / period >= kMostPeriods) period = NextPeriod(period);
  return period;
}

// Plain division rounds toward zero, which would put times on both sides of zero in one period:
// -30 by 60 must give -1, not 0. The divisor must be positive.
long long FloorDiv(long long value, long long by) {
  const long long quotient = value / by;
  return quotient * by > value ? quotient - 1 : quotient;
}

// A released job is one job by its job_id; a job typed by hand, by its five fields.
bool SameJob(const JobFigures& job, const record::RecordRowView& row) {
  // A released row and one typed by hand do not match even if all five fields agree, since only
  // one of them has an id.
  if (job.jobId != row.jobId) return false;
  if (!row.jobId.empty()) return true;
  const auto& [chip, size, crc, sum, boot] = job.job;
  return chip == row.chip && size == row.dataSize && crc == row.imageCrc && sum == row.imageSum &&
         boot == row.bootCrc;
}

}  // namespace

std::optional<double> Figures::Yield() const {
  if (cycles == 0) return std::nullopt;
  return static_cast<double>(ok) / static_cast<double>(cycles);
}

// Measured from the first finished cycle to the last: two chips 60 seconds apart give 120 per
// hour. A single chip, or several within one second, have no rate.
std::optional<double> Figures::ChipsPerHour() const {
  const long long span = lastEpoch - firstEpoch;
  if (cycles == 0 || span < 1) return std::nullopt;
  return static_cast<double>(cycles) * 3600.0 / static_cast<double>(span);
}

std::size_t ShiftReportBuilder::JobHash::operator()(const JobKey& key) const {
  const auto& [chip, size, crc, sum, boot] = key;
  std::size_t hash = 0;
  for (const std::string* part : {&chip, &size, &crc, &sum, &boot}) {
    // Multiplying before each field is mixed in makes the order count, so that two fields with
    // swapped values usually hash differently.
    hash = hash * 1000003U ^ std::hash<std::string>()(*part);
  }
  return hash;
}

ShiftReportBuilder::ShiftReportBuilder(std::optional<long long> from, std::optional<long long> to)
    : from_(from), to_(to) {}

// The channel must be 1 to 8: it is used directly as an index here and in AddToPeriod, where 0
// stands for all channels together.
void ShiftReportBuilder::Row(const record::RecordRowView& row) {
  // Both bounds are inclusive, and a missing one leaves that side open.
  if ((from_ && row.epoch < *from_) || (to_ && row.epoch > *to_)) return;
  AddTo(total_, row);
  ChannelFigures& channel = channels_[static_cast<std::size_t>(row.channel)];
  channel.channel = row.channel;
  // Port and unit follow the channel's latest row. This has to come before AddTo, which moves
  // lastEpoch on.
  if (channel.figures.cycles == 0 || row.epoch >= channel.figures.lastEpoch) {
    channel.port.assign(row.port);
    channel.unit.assign(row.unit);
  }
  AddTo(channel.figures, row);

  // Rows of one job tend to follow each other, so the last job is tried first; this saves building
  // a key and searching for it on every row.
  if (jobs_.empty() || !SameJob(jobs_[lastJob_], row)) {
    JobKey key{std::string(row.chip), std::string(row.dataSize), std::string(row.imageCrc),
               std::string(row.imageSum), std::string(row.bootCrc)};
    std::size_t index = jobs_.size();
    bool added = false;
    if (row.jobId.empty()) {
      // The index offered is the place a new job will get in jobs_, which holds only because the
      // job is appended right below when added is set. The key is copied here, as it is moved into
      // the job later.
      const auto found = jobIndex_.try_emplace(key, jobs_.size());
      index = found.first->second;
      added = found.second;
    } else {
      const auto found = releasedIndex_.try_emplace(std::string(row.jobId), jobs_.size());
      index = found.first->second;
      added = found.second;
    }
    if (added) {
      jobs_.push_back({std::move(key), {}, {}, std::string(row.jobId), std::string(row.jobName)});
    }
    lastJob_ = index;
  }
  JobFigures& job = jobs_[lastJob_];
  // The list stays sorted and free of duplicates: channel 3 followed by channel 1 gives 1, 3.
  if (std::find(job.channels.begin(), job.channels.end(), row.channel) == job.channels.end()) {
    job.channels.insert(std::upper_bound(job.channels.begin(), job.channels.end(), row.channel),
                        row.channel);
  }
  AddTo(job.figures, row);
  AddToPeriod(row);
}

// Row must have added the row to total_ first, because the span is taken from there.
void ShiftReportBuilder::AddToPeriod(const record::RecordRowView& row) {
  // The report's period is the shortest that gives the whole span fewer than kMostPeriods;
  // the tally's stays shorter than that (so it merges into it exactly), but only so much
  // shorter that it never holds more than a few hundred.
  const long long span = total_.lastEpoch - total_.firstEpoch;
  // At 60 seconds the tally moves to 300 only when the span reaches 96 * 300 = 28800 seconds. The
  // report then needs 900, which is three whole tally periods.
  while (span / NextPeriod(periodSeconds_) >= kMostPeriods) {
    const long long longer = NextPeriod(periodSeconds_);
    const long long factor = longer / periodSeconds_;
    std::map<long long, std::array<std::pair<long long, long long>, 9>> merged;
    for (const auto& [index, counts] : periods_) {
      // With a factor of 5 the old periods 5 to 9 all go into period 1.
      auto& into = merged[FloorDiv(index, factor)];
      for (std::size_t i = 0; i < counts.size(); ++i) {
        into[i].first += counts[i].first;
        into[i].second += counts[i].second;
      }
    }
    periods_ = std::move(merged);
    periodSeconds_ = longer;
  }
  auto& counts = periods_[FloorDiv(row.epoch, periodSeconds_)];
  const long long ok = row.resultCode == 6 ? 1 : 0;
  // Each row is counted twice, in slot 0 for all channels and in its own channel's slot; first
  // holds the cycles and second the good ones.
  for (std::size_t key : {std::size_t{0}, static_cast<std::size_t>(row.channel)}) {
    ++counts[key].first;
    counts[key].second += ok;
  }
}

ShiftReport ShiftReportBuilder::Finish() {
  ShiftReport report;
  report.total = total_;
  RankFailures(report.total);
  for (ChannelFigures& channel : channels_) {
    if (channel.figures.cycles == 0) continue;
    RankFailures(channel.figures);
    report.channels.push_back(channel);
  }
  report.jobs = jobs_;
  for (JobFigures& job : report.jobs) RankFailures(job.figures);

  // Without rows there are no times to lay periods over, so the period list stays empty.
  if (report.total.cycles == 0) return report;
  const long long period = PeriodFor(report.total.lastEpoch - report.total.firstEpoch);
  report.periodSeconds = period;
  const long long first = FloorDiv(report.total.firstEpoch, period);
  // Both end periods count: at 60 seconds, times 50 and 130 lie in periods 0 and 2, which makes
  // three.
  const auto count = static_cast<std::size_t>(FloorDiv(report.total.lastEpoch, period) - first + 1);
  // Every series gets the same full row of periods, so a pause shows as zeros and the channels
  // line up.
  auto emptyPeriods = [&] {
    std::vector<PeriodCount> periods(count);
    for (std::size_t i = 0; i < count; ++i) {
      periods[i].start = (first + static_cast<long long>(i)) * period;
    }
    return periods;
  };
  report.periods[0] = emptyPeriods();
  for (const ChannelFigures& channel : report.channels) {
    report.periods[channel.channel] = emptyPeriods();
  }
  for (const auto& [index, counts] : periods_) {
    // With a tally of 300 and a report period of 900, tally period 100 belongs to report period
    // 33; subtracting the first turns that into a position in the list.
    const auto at = static_cast<std::size_t>(FloorDiv(index, period / periodSeconds_) - first);
    for (auto& [key, periods] : report.periods) {
      periods[at].cycles += counts[static_cast<std::size_t>(key)].first;
      periods[at].ok += counts[static_cast<std::size_t>(key)].second;
    }
  }
  return report;
}

// Takes rows already in memory, with no time bounds.
ShiftReport MakeShiftReport(const std::vector<record::RecordRow>& rows) {
  ShiftReportBuilder builder;
  for (const record::RecordRow& row : rows) {
    builder.Row(record::ViewOf(row));
  }
  return builder.Finish();
}

}  // namespace velmir::gang
