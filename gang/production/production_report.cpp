#include "gang/production/production_report.h"

#include <algorithm>
#include <array>

namespace velmir::gang {

using record::RecordRow;

namespace {

void AddTo(Figures& figures, const record::RecordRow& row) {
  if (figures.cycles == 0 || row.epoch < figures.firstEpoch) {
    figures.firstEpoch = row.epoch;
    figures.firstTime = row.time;
  }
  if (figures.cycles == 0 || row.epoch >= figures.lastEpoch) {
    figures.lastEpoch = row.epoch;
    figures.lastTime = row.time;
  }
  ++figures.cycles;
  if (row.resultCode == 6) {
    ++figures.ok;
    return;
  }
  ++figures.ng;
  auto found = std::find_if(figures.failures.begin(), figures.failures.end(),
                            [&](const FailureCount& f) { return f.code == row.resultCode; });
  if (found == figures.failures.end()) {
    figures.failures.push_back({row.resultCode, row.resultText, 1});
  } else {
    ++found->count;
  }
}

void RankFailures(Figures& figures) {
  std::sort(figures.failures.begin(), figures.failures.end(),
            [](const FailureCount& a, const FailureCount& b) {
              return a.count != b.count ? a.count > b.count : a.code < b.code;
            });
}

long long PeriodFor(long long span) {
  constexpr std::array<long long, 9> kChoices = {60,    300,   900,   1800,     3600,
                                                 10800, 21600, 86400, 7 * 86400};
  for (long long choice : kChoices) {
    if (span / choice < 96) return choice;
  }
  return kChoices.back();
}

}  // namespace

std::optional<double> Figures::Yield() const {
  if (cycles == 0) return std::nullopt;
  return static_cast<double>(ok) / static_cast<double>(cycles);
}

std::optional<double> Figures::ChipsPerHour() const {
  const long long span = lastEpoch - firstEpoch;
  if (cycles == 0 || span < 1) return std::nullopt;
  return static_cast<double>(cycles) * 3600.0 / static_cast<double>(span);
}

ShiftReport MakeShiftReport(const std::vector<record::RecordRow>& rows) {
  ShiftReport report;
  std::map<int, ChannelFigures> channels;
  for (const record::RecordRow& row : rows) {
    AddTo(report.total, row);
    ChannelFigures& channel = channels[row.channel];
    channel.channel = row.channel;
    if (channel.figures.cycles == 0 || row.epoch >= channel.figures.lastEpoch) {
      channel.port = row.port;
      channel.unit = row.unit;
    }
    AddTo(channel.figures, row);
    const JobKey key{row.chip, row.dataSize, row.imageCrc, row.imageSum, row.bootCrc};
    auto job = std::find_if(report.jobs.begin(), report.jobs.end(), [&](const JobFigures& j) {
      return j.jobId == row.jobId && (!row.jobId.empty() || j.job == key);
    });
    if (job == report.jobs.end()) {
      report.jobs.push_back({key, {}, {}, row.jobId, row.jobName});
      job = std::prev(report.jobs.end());
    }
    if (std::find(job->channels.begin(), job->channels.end(), row.channel) == job->channels.end()) {
      job->channels.insert(
          std::upper_bound(job->channels.begin(), job->channels.end(), row.channel), row.channel);
    }
    AddTo(job->figures, row);
  }
  RankFailures(report.total);
  for (auto& [number, channel] : channels) {
    RankFailures(channel.figures);
    report.channels.push_back(std::move(channel));
  }
  for (JobFigures& job : report.jobs) RankFailures(job.figures);

  if (report.total.cycles == 0) return report;
  report.periodSeconds = PeriodFor(report.total.lastEpoch - report.total.firstEpoch);
  const long long start = report.total.firstEpoch - report.total.firstEpoch % report.periodSeconds;
  const std::size_t count =
      static_cast<std::size_t>((report.total.lastEpoch - start) / report.periodSeconds) + 1;
  auto emptyPeriods = [&] {
    std::vector<PeriodCount> periods(count);
    for (std::size_t i = 0; i < count; ++i) {
      periods[i].start = start + static_cast<long long>(i) * report.periodSeconds;
    }
    return periods;
  };
  report.periods[0] = emptyPeriods();
  for (const ChannelFigures& channel : report.channels) {
    report.periods[channel.channel] = emptyPeriods();
  }
  for (const record::RecordRow& row : rows) {
    const auto index = static_cast<std::size_t>((row.epoch - start) / report.periodSeconds);
    for (int key : {0, row.channel}) {
      PeriodCount& period = report.periods[key][index];
      ++period.cycles;
      if (row.resultCode == 6) ++period.ok;
    }
  }
  return report;
}

}  // namespace velmir::gang
