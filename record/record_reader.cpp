#include "record/record_reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>
#include <system_error>

#include "files/input_file.h"
#include "record/record_columns.h"
#include "record/record_csv.h"

namespace velmir::record {
namespace {

// A shift's records are a few MB a day; a file far beyond that is not a record.
constexpr std::uint64_t kRecordFileLimit = 1ULL << 30;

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

}  // namespace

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
  const HeaderLayout layout = ReadHeaderLayout(record.fields);
  for (const std::string& name : layout.unknown) {
    set.problems.push_back(
        {fileName, record.line, "unknown column '" + name + "' left out", Error::kUnknownColumn});
  }
  for (Column needed : {kTime, kChannel, kResultCode}) {
    if (layout.where[needed] < 0) {
      set.problems.push_back(
          {fileName, record.line,
           "no column '" + std::string(kColumnNames[needed]) + "': the file is skipped",
           Error::kMissingColumn});
      return;
    }
  }

  while (reader.Next(record, damaged)) {
    auto skip = [&](const std::string& why) {
      set.problems.push_back({fileName, record.line, why + ": line skipped", Error::kBadLine});
    };
    if (damaged) {
      skip("a quoted field is not closed");
      break;
    }
    if (!layout.Fits(record.fields.size())) {
      skip(std::to_string(record.fields.size()) + " fields where the header has " +
           std::to_string(layout.fieldCount));
      continue;
    }
    auto field = [&](Column column) -> std::string {
      const int at = layout.IndexOf(column, record.fields.size());
      return at < 0 ? std::string() : record.fields[static_cast<std::size_t>(at)];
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
    row.jobName = field(kJobName);
    row.jobId = field(kJobId);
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
  set.problems.push_back({file.string(), 0, why + ": file skipped", Error::kCannotRead});
}

std::vector<std::filesystem::path> ProductionRecordFiles(const std::filesystem::path& folder,
                                                         RecordSet& set) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) {
    set.problems.push_back(
        {folder.string(), 0, "cannot list the folder (" + ec.message() + ")", Error::kCannotList});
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

RecordChunk ReadRecordChunk(std::string_view piece, bool atEnd, int firstLine,
                            const HeaderLayout& layout, std::size_t maxLines) {
  RecordChunk chunk;
  chunk.nextLine = firstLine;
  CsvReader reader(piece);
  CsvRecord record;
  bool damaged = false;
  while (chunk.lines.size() < maxLines) {
    const std::size_t before = reader.Offset();
    if (!reader.Next(record, damaged)) {
      // Only blank lines are left: read through them, so that a piece of blank lines moves
      // on, lone CRs included (a piece of nothing but CRs took nothing, and the reading
      // stopped there without a word); all but a CR at the piece's end, which may be half of
      // a CR LF.
      std::size_t stop = piece.size();
      if (!piece.empty() && piece.back() == '\r') --stop;
      if (stop <= chunk.taken) break;
      for (std::size_t at = chunk.taken; at < stop; ++chunk.nextLine) {
        at += piece[at] == '\r' && at + 1 < stop && piece[at + 1] == '\n' ? 2 : 1;
      }
      chunk.taken = stop;
      break;
    }
    const int line = firstLine + record.line - 1;
    // A line end still being written ("\r" without its "\n") waits for the rest, as does a
    // line without its end.
    if (!record.ended || damaged || piece[reader.Offset() - 1] != '\n') {
      if (atEnd) {
        chunk.unended = line;
      } else if (chunk.taken == 0) {
        chunk.tooLong = line;
      }
      break;
    }
    // The record's own text, without the blank lines before it and its line end.
    std::string_view text = piece.substr(before, reader.Offset() - before);
    text.remove_prefix(std::min(text.size(), text.find_first_not_of("\r\n")));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    chunk.taken = reader.Offset();
    // The line after this record: lines inside quoted fields are counted by the reader.
    chunk.nextLine = firstLine + record.line;
    for (char c : text) chunk.nextLine += c == '\n' ? 1 : 0;
    if (!layout.Fits(record.fields.size())) {
      // Its fields would land under wrong columns.
      chunk.damaged.push_back(line);
      continue;
    }
    chunk.lines.push_back({line, std::move(record.fields), std::string(text)});
  }
  return chunk;
}

}  // namespace velmir::record
