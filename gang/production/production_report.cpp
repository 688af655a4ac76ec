#include "gang/production/production_report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>
#include <system_error>

#include "files/input_file.h"
#include "gang/production/record_csv.h"

namespace velmir::gang {
namespace {

// A shift's records are a few MB a day; a file far beyond that is not a record.
constexpr std::uint64_t kRecordFileLimit = 1ULL << 30;

enum Column {
  kTime,
  kChannel,
  kPort,
  kUnit,
  kResultCode,
  kResultText,
  kChannelOk,
  kChannelNg,
  kTotalOk,
  kTotalNg,
  kChip,
  kDataSize,
  kImageCrc,
  kImageSum,
  kBootCrc,
  // Where and for whom, and the job's digest and serial numbers: read past, not reported on.
  kStation,
  kOperator,
  kWorkOrder,
  kJobSha256,
  kUsbSerial,
  kSnStart,
  kSnIncrement,
  kColumnCount
};

constexpr std::array<std::string_view, kColumnCount> kColumnNames = {
    "time",       "channel",    "port",     "unit",        "result_code", "result_text",
    "channel_ok", "channel_ng", "total_ok", "total_ng",    "chip",        "data_size",
    "image_crc",  "image_sum",  "boot_crc", "station",     "operator",    "work_order",
    "job_sha256", "usb_serial", "sn_start", "sn_increment"};

bool ToInt(std::string_view text, int low, int high, int& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && !text.empty() && value >= low && value <= high;
}

bool Digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
long long DaysFromCivil(int year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const long long yoe = year - era * 400;
  const long long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void AddTo(Figures& figures, const RecordRow& row) {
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

std::optional<long long> IsoTimeToEpoch(std::string_view text, bool rangeEnd) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!Digits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || text[7] != '-' ||
      !Digits(text, 5, 2, month) || !Digits(text, 8, 2, day) || month < 1 || month > 12 ||
      day < 1 || day > 31) {
    return std::nullopt;
  }
  std::size_t at = 10;
  long long precision = 86400;  // how much the text leaves open
  if (at < text.size() && (text[at] == 'T' || text[at] == ' ')) {
    if (!Digits(text, at + 1, 2, hour) || text.size() < at + 6 || text[at + 3] != ':' ||
        !Digits(text, at + 4, 2, minute) || hour > 23 || minute > 59) {
      return std::nullopt;
    }
    at += 6;
    precision = 60;
    if (at < text.size() && text[at] == ':') {
      if (!Digits(text, at + 1, 2, second) || second > 60) return std::nullopt;
      at += 3;
      precision = 1;
      if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
        ++at;
        const std::size_t digitsStart = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        if (at == digitsStart) return std::nullopt;
      }
    }
  }
  const long long local = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
                          second + (rangeEnd ? precision - 1 : 0);
  if (at == text.size()) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    parts.tm_isdst = -1;
    const std::time_t when = std::mktime(&parts);
    if (when == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<long long>(when) + (rangeEnd ? precision - 1 : 0);
  }
  if (text[at] == 'Z' && at + 1 == text.size()) return local;
  int offsetHours = 0, offsetMinutes = 0;
  if ((text[at] != '+' && text[at] != '-') || text.size() != at + 6 ||
      !Digits(text, at + 1, 2, offsetHours) || text[at + 3] != ':' ||
      !Digits(text, at + 4, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59) {
    return std::nullopt;
  }
  const long long offset =
      (offsetHours * 3600LL + offsetMinutes * 60LL) * (text[at] == '-' ? -1 : 1);
  return local - offset;
}

void ParseProductionRecord(std::string_view text, const std::string& fileName, RecordSet& set) {
  ++set.filesRead;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  CsvReader reader(text);
  CsvRecord record;
  bool damaged = false;
  if (!reader.Next(record, damaged)) return;  // an empty file holds no chips

  // The header: where each known column is; unknown ones are told and left out.
  std::array<int, kColumnCount> where{};
  where.fill(-1);
  for (std::size_t i = 0; i < record.fields.size(); ++i) {
    const std::string& name = record.fields[i];
    const auto known = std::find(kColumnNames.begin(), kColumnNames.end(), name);
    if (known == kColumnNames.end()) {
      set.problems.push_back({fileName, record.line, "unknown column '" + name + "' left out"});
      continue;
    }
    where[static_cast<std::size_t>(known - kColumnNames.begin())] = static_cast<int>(i);
  }
  for (Column needed : {kTime, kChannel, kResultCode}) {
    if (where[needed] < 0) {
      set.problems.push_back(
          {fileName, record.line,
           "no column '" + std::string(kColumnNames[needed]) + "': the file is skipped"});
      return;
    }
  }
  const std::size_t fieldCount = record.fields.size();
  // Columns are only ever added at the end. A file begun by an earlier version keeps its
  // shorter header while the lines appended today carry the new columns: when the header is
  // the leading part of today's columns, such lines are read by position.
  bool headerLeadsToday = fieldCount <= kColumnNames.size();
  for (std::size_t i = 0; headerLeadsToday && i < fieldCount; ++i) {
    headerLeadsToday = where[i] == static_cast<int>(i);
  }

  while (reader.Next(record, damaged)) {
    auto skip = [&](const std::string& why) {
      set.problems.push_back({fileName, record.line, why + ": line skipped"});
    };
    if (damaged) {
      skip("a quoted field is not closed");
      break;
    }
    const bool longerOfToday = headerLeadsToday && record.fields.size() > fieldCount &&
                               record.fields.size() <= kColumnNames.size();
    if (record.fields.size() != fieldCount && !longerOfToday) {
      skip(std::to_string(record.fields.size()) + " fields where the header has " +
           std::to_string(fieldCount));
      continue;
    }
    auto field = [&](Column column) -> std::string {
      return where[column] < 0 ? std::string()
                               : record.fields[static_cast<std::size_t>(where[column])];
    };
    RecordRow row;
    row.time = field(kTime);
    const auto epoch = IsoTimeToEpoch(row.time);
    if (!epoch) {
      skip("time '" + row.time + "' is no ISO 8601 time");
      continue;
    }
    row.epoch = *epoch;
    if (!ToInt(field(kChannel), 1, 8, row.channel)) {
      skip("channel '" + field(kChannel) + "' is not 1 to 8");
      continue;
    }
    if (!ToInt(field(kResultCode), 0, 255, row.resultCode)) {
      skip("result_code '" + field(kResultCode) + "' is not 0 to 255");
      continue;
    }
    row.port = field(kPort);
    row.unit = field(kUnit);
    row.resultText = field(kResultText);
    row.chip = field(kChip);
    row.dataSize = field(kDataSize);
    row.imageCrc = field(kImageCrc);
    row.imageSum = field(kImageSum);
    row.bootCrc = field(kBootCrc);
    set.rows.push_back(std::move(row));
  }
}

void ReadProductionRecordFile(const std::filesystem::path& file, RecordSet& set) {
  files::InputFile input;
  std::string text;
  if (input.Open(file, kRecordFileLimit)) {
    std::array<char, 65536> chunk{};
    long long got = 0;
    while ((got = input.Read(chunk.data(), chunk.size())) > 0) {
      text.append(chunk.data(), static_cast<std::size_t>(got));
    }
    if (got == 0) {
      ParseProductionRecord(text, file.string(), set);
      return;
    }
  }
  // The reader's text names the file already; the problem names it once.
  std::string why = input.Error();
  if (const std::string named = file.string() + ": "; why.rfind(named, 0) == 0) {
    why.erase(0, named.size());
  }
  set.problems.push_back({file.string(), 0, why + ": file skipped"});
}

std::vector<std::filesystem::path> ProductionRecordFiles(const std::filesystem::path& folder,
                                                         RecordSet& set) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) {
    set.problems.push_back({folder.string(), 0, "cannot list the folder (" + ec.message() + ")"});
    return found;
  }
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.rfind("Production_", 0) == 0 && name.size() > 15 &&
        name.compare(name.size() - 4, 4, ".csv") == 0) {
      found.push_back(it->path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

void KeepTimeRange(RecordSet& set, std::optional<long long> from, std::optional<long long> to) {
  std::erase_if(set.rows, [&](const RecordRow& row) {
    return (from && row.epoch < *from) || (to && row.epoch > *to);
  });
}

ShiftReport MakeShiftReport(const std::vector<RecordRow>& rows) {
  ShiftReport report;
  std::map<int, ChannelFigures> channels;
  for (const RecordRow& row : rows) {
    AddTo(report.total, row);
    ChannelFigures& channel = channels[row.channel];
    channel.channel = row.channel;
    if (channel.figures.cycles == 0 || row.epoch >= channel.figures.lastEpoch) {
      channel.port = row.port;
      channel.unit = row.unit;
    }
    AddTo(channel.figures, row);
    const JobKey key{row.chip, row.dataSize, row.imageCrc, row.imageSum, row.bootCrc};
    auto job = std::find_if(report.jobs.begin(), report.jobs.end(),
                            [&](const JobFigures& j) { return j.job == key; });
    if (job == report.jobs.end()) {
      report.jobs.push_back({key, {}, {}});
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
  for (const RecordRow& row : rows) {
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
