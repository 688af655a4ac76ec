/*
 * Turns the text of production records into checked rows, with what had to be left out noted in
 * the caller's RecordSet. A whole file goes in pieces through RecordTextParser: its Lines takes
 * off a byte order mark and feeds the CSV stream, which hands the records back to Record; the
 * first one sets the column layout, and later ones reach the sink as rows once their checks pass.
 * ReadRecordChunk is the second way in: it keeps nothing between calls, so its caller carries the
 * position, the line number and the layout from one piece to the next. The remaining functions
 * choose files and rows by time.
 */
#include "record/record_reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>
#include <limits>
#include <system_error>

#include <sys/stat.h>

#include "files/input_file.h"
#include "record/record_columns.h"
#include "record/record_csv.h"
#include "record/record_stream.h"

namespace velmir::record {
namespace {

// The piece of a file read at once: large enough that the reads cost little, small enough
// to stay in the caches.
constexpr std::size_t kReadChunk = 256 * 1024;

// The whole text must be the number: from_chars takes no leading space or plus sign, and the
// comparison with end refuses anything after the digits, so "3 " fails. On a range failure value
// has already been overwritten, so callers must not use it after false.
bool ToInt(std::string_view text, int low, int high, int& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && !text.empty() && value >= low && value <= high;
}

// Checks the length itself, so it may be called on a text of any size. Unlike ToInt it takes an
// exact count of digits and no sign.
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
  // The year is counted from March, which puts the leap day last and lets the month lengths follow
  // one formula. 1970-01-01 becomes year 1969, so era 4, yoe 369, doy 306 and doe 135080; 4 *
  // 146097 + 135080 is 719468, and the result is 0.
  year -= month <= 2 ? 1 : 0;
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const long long yoe = year - era * 400;
  const long long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

// Reads a date, optionally with a time to the minute or second, then Z, an offset or nothing;
// nothing means the local time of this machine. With rangeEnd the result is the last second the
// text covers, so that it can serve as an inclusive upper bound: 2024-05-10T12:30Z gives 12:30:59.
// Text left over at the end makes the whole time invalid.
std::optional<long long> IsoTimeToEpoch(std::string_view text, bool rangeEnd) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The order matters: Digits refuses a text under four characters, and the size check comes
  // before the dashes at 4 and 7 are read.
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
      // 60 is let through for a leap second; the arithmetic carries it into the next minute.
      if (!Digits(text, at + 1, 2, second) || second > 60) return std::nullopt;
      at += 3;
      precision = 1;
      if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
        ++at;
        // A fraction needs at least one digit but is then dropped, so 12:00:00.9 counts as
        // 12:00:00.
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
    // -1 leaves it to mktime to find out whether daylight saving time applies on that date.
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
  // The offset says how far the written time is ahead of UTC, so it is subtracted: 12:00:00+02:00
  // gives 7200, and the instant is 10:00:00Z.
  const long long offset =
      (offsetHours * 3600LL + offsetMinutes * 60LL) * (text[at] == '-' ? -1 : 1);
  return local - offset;
}

// Bounds the memory a badly broken file can take: past kProblemsKept the problems are only
// counted.
void RecordSet::Note(RecordProblem problem) {
  if (problems.size() < kProblemsKept) {
    problems.push_back(std::move(problem));
  } else {
    ++problemsLeftOut;
  }
}

// The view borrows the row's strings, so it must not outlive the row or a change to it. The values
// are matched to the view's fields by position, and many share a type, so a swapped pair would
// still compile.
RecordRowView ViewOf(const RecordRow& row) {
  return {row.time,       row.epoch,      row.channel, row.port,     row.unit,
          row.resultCode, row.resultText, row.chip,    row.dataSize, row.imageCrc,
          row.imageSum,   row.bootCrc,    row.jobName, row.jobId};
}

namespace {

// Collects the lines into a set's rows, as callers that want them all do.
class RowCollector final : public RecordRowSink {
 public:
  explicit RowCollector(std::vector<RecordRow>& rows) : rows_(rows) {}
  void Row(const RecordRowView& view) override {
    // The view's text is copied into strings of the row's own, so that the rows stay readable
    // after the parser has gone.
    rows_.push_back({std::string(view.time), view.epoch, view.channel, std::string(view.port),
                     std::string(view.unit), view.resultCode, std::string(view.resultText),
                     std::string(view.chip), std::string(view.dataSize), std::string(view.imageCrc),
                     std::string(view.imageSum), std::string(view.bootCrc),
                     std::string(view.jobName), std::string(view.jobId)});
  }

 private:
  std::vector<RecordRow>& rows_;
};

}  // namespace

// The records of one file: the header's layout, then each line checked and handed on.
class RecordTextParser::Lines final : public CsvStream::Sink {
 public:
  Lines(std::string fileName, RecordSet& set, RecordRowSink& sink)
      : fileName_(std::move(fileName)), set_(set), sink_(sink), stream_(*this) {
    // Counted before the header is seen, so a file skipped for its header is included, while one
    // that could not be opened is not.
    ++set_.filesRead;
  }

  void Feed(std::string_view bytes) {
    // A byte order mark may open the text, whatever the pieces.
    while (!bomDecided_ && !bytes.empty()) {
      constexpr std::string_view kBom = "\xEF\xBB\xBF";
      // The bytes matched so far are held back only as a count, since a piece may end inside the
      // mark. On a mismatch they are fed first: after EF BB 41 the stream gets EF BB, then 41 with
      // the rest of the piece.
      if (bytes.front() != kBom[bomSeen_]) {
        bomDecided_ = true;
        stream_.Feed(kBom.substr(0, bomSeen_));
        break;
      }
      bytes.remove_prefix(1);
      if (++bomSeen_ == kBom.size()) bomDecided_ = true;
    }
    if (!bytes.empty()) stream_.Feed(bytes);
  }

  void Finish() {
    // A text that ends inside a possible mark still owes the stream the bytes held back.
    if (!bomDecided_) stream_.Feed(std::string_view("\xEF\xBB\xBF").substr(0, bomSeen_));
    bomDecided_ = true;
    stream_.Finish();
  }

  bool Done() const { return stream_.Stopped(); }

  // Returns true when only this line is dropped, so that reading goes on, and false when the rest
  // of the file cannot be used.
  bool Record(const StreamRecord& record) override {
    if (!headerRead_) return Header(record);
    auto skip = [&](const std::string& why) {
      set_.Note({fileName_, record.line, why + ": line skipped", Error::kBadLine});
    };
    if (record.damaged) {
      skip("a quoted field is not closed");
      return false;
    }
    if (!layout_.Fits(record.fieldCount)) {
      skip(std::to_string(record.fieldCount) + " fields where the header has " +
           std::to_string(layout_.fieldCount));
      return true;
    }
    auto field = [&](Column column) -> std::string_view {
      // The second test is needed because fieldCount can exceed the number of fields the record
      // holds; such a column reads as empty.
      const int at = layout_.IndexOf(column, record.fieldCount);
      return at < 0 || static_cast<std::size_t>(at) >= record.fields.size()
                 ? std::string_view()
                 : record.fields[static_cast<std::size_t>(at)];
    };
    RecordRowView row;
    row.time = field(kTime);
    const auto epoch = IsoTimeToEpoch(row.time);
    if (!epoch) {
      skip("time '" + std::string(row.time) + "' is no ISO 8601 time");
      return true;
    }
    row.epoch = *epoch;
    // Time, channel and result code are the only values checked; the other fields are passed on as
    // text, empty when the line has no such column.
    if (!ToInt(field(kChannel), 1, 8, row.channel)) {
      skip("channel '" + std::string(field(kChannel)) + "' is not 1 to 8");
      return true;
    }
    if (!ToInt(field(kResultCode), 0, 255, row.resultCode)) {
      skip("result_code '" + std::string(field(kResultCode)) + "' is not 0 to 255");
      return true;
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
    sink_.Row(row);
    return true;
  }

 private:
  // Where each known column is; unknown ones are told and left out.
  bool Header(const StreamRecord& record) {
    headerRead_ = true;
    // With some header fields not held, the layout would be built from a part of the names and put
    // later columns in the wrong place.
    if (record.fieldCount > record.fields.size()) {
      set_.Note(
          {fileName_, record.line,
           "the header has " + std::to_string(record.fieldCount) + " columns: the file is skipped",
           Error::kBadLine});
      return false;
    }
    layout_ =
        ReadHeaderLayout(std::vector<std::string>(record.fields.begin(), record.fields.end()));
    for (const std::string& name : layout_.unknown) {
      set_.Note({fileName_, record.line, "unknown column '" + name + "' left out",
                 Error::kUnknownColumn});
    }
    // Without one of these three, every line would fail its checks, so the file is given up once
    // with one problem instead of one for each line.
    for (Column needed : {kTime, kChannel, kResultCode}) {
      if (layout_.where[needed] < 0) {
        set_.Note({fileName_, record.line,
                   "no column '" + std::string(kColumnNames[needed]) + "': the file is skipped",
                   Error::kMissingColumn});
        return false;
      }
    }
    return true;
  }

  std::string fileName_;
  RecordSet& set_;
  RecordRowSink& sink_;
  CsvStream stream_;
  bool bomDecided_ = false;
  std::size_t bomSeen_ = 0;
  bool headerRead_ = false;
  HeaderLayout layout_;
};

RecordTextParser::RecordTextParser(std::string fileName, RecordSet& set, RecordRowSink& sink)
    : lines_(std::make_unique<Lines>(std::move(fileName), set, sink)) {}
// Defined here because destroying lines_ needs the complete type Lines.
RecordTextParser::~RecordTextParser() = default;
void RecordTextParser::Feed(std::string_view bytes) {
  lines_->Feed(bytes);
}
void RecordTextParser::Finish() {
  lines_->Finish();
}
bool RecordTextParser::Done() const {
  return lines_->Done();
}

void ParseProductionRecord(std::string_view text, const std::string& fileName, RecordSet& set,
                           RecordRowSink& sink) {
  RecordTextParser parser(fileName, set, sink);
  parser.Feed(text);
  parser.Finish();
}

void ParseProductionRecord(std::string_view text, const std::string& fileName, RecordSet& set) {
  // Rows are added to those already in the set, so several files can be read into one set, one
  // after another.
  RowCollector collector(set.rows);
  ParseProductionRecord(text, fileName, set, collector);
}

void ReadProductionRecordFile(const std::filesystem::path& file, RecordSet& set,
                              RecordRowSink& sink) {
  auto skipped = [&](std::string why, const char* what) {
    // The reader's text names the file already; the problem names it once.
    if (const std::string named = file.string() + ": "; why.rfind(named, 0) == 0) {
      why.erase(0, named.size());
    }
    set.Note({file.string(), 0, why + ": " + what, Error::kCannotRead});
  };
  // A device (or a link to one) is no record, and opening one may already do something.
  struct stat st {};
  // stat follows links, so a link to a device is caught too. When stat itself fails, the open
  // below reports the reason.
  if (::stat(file.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) {
    skipped("a device, not a file", "file skipped");
    return;
  }
  files::InputFile input;
  if (!input.Open(file, std::numeric_limits<std::uint64_t>::max())) {
    skipped(input.Error(), "file skipped");
    return;
  }
  RecordTextParser parser(file.string(), set, sink);
  std::vector<char> chunk(kReadChunk);
  long long got = 0;
  bool any = false;
  // Done is asked before each read, so a file given up at its header is not read to its end.
  while (!parser.Done() && (got = input.Read(chunk.data(), chunk.size())) > 0) {
    parser.Feed(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
    any = true;
  }
  if (got < 0) {
    skipped(input.Error(), any ? "the rest of the file skipped" : "file skipped");
    // Finish is left out on a read error, so the line cut off by it is not judged as if the file
    // ended there. Rows already handed to the sink stay.
    return;
  }
  parser.Finish();
}

void ReadProductionRecordFile(const std::filesystem::path& file, RecordSet& set) {
  RowCollector collector(set.rows);
  ReadProductionRecordFile(file, set, collector);
}

bool RecordFileMayHold(const std::filesystem::path& file, std::optional<long long> from,
                       std::optional<long long> to) {
  const std::string name = file.filename().string();
  constexpr std::string_view kPrefix = "Production_";
  // The 14 are ten characters of date and four of ".csv". A name of another form says nothing
  // about its times, so the answer is true and the file gets read.
  if (name.size() != kPrefix.size() + 14 || name.rfind(kPrefix, 0) != 0 ||
      !name.ends_with(".csv")) {
    return true;
  }
  const std::string date = name.substr(kPrefix.size(), 10);
  const auto midnight = IsoTimeToEpoch(date + "T00:00:00Z");
  if (!midnight) return true;
  // An offset moves a line's instant by less than a day either way.
  const long long earliest = *midnight - 86400;
  const long long latest = *midnight + 2 * 86400;
  // The lower end belongs to the file's span and the upper does not: for 2024-05-10 it runs from
  // 2024-05-09T00:00Z up to, but not including, 2024-05-12T00:00Z. A missing bound excludes
  // nothing.
  return !((to && *to < earliest) || (from && *from >= latest));
}

std::vector<std::filesystem::path> ProductionRecordFiles(const std::filesystem::path& folder,
                                                         RecordSet& set) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) {
    set.Note(
        {folder.string(), 0, "cannot list the folder (" + ec.message() + ")", Error::kCannotList});
    return found;
  }
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // The prefix and ".csv" make 15 characters, so a longer name has something between them;
    // whether that is a date is not checked.
    if (name.rfind("Production_", 0) == 0 && name.size() > 15 &&
        name.compare(name.size() - 4, 4, ".csv") == 0) {
      found.push_back(it->path());
    }
  }
  // A directory is listed in no set order; with ISO dates in the names, sorting by name puts the
  // daily files in order of time.
  std::sort(found.begin(), found.end());
  return found;
}

// Both bounds are inclusive, and a missing one leaves that side open.
void KeepTimeRange(RecordSet& set, std::optional<long long> from, std::optional<long long> to) {
  std::erase_if(set.rows, [&](const RecordRow& row) {
    return (from && row.epoch < *from) || (to && row.epoch > *to);
  });
}

// The piece must start where a record starts, as the reader begins outside quotes. The caller
// continues taken bytes further on, with nextLine as the next firstLine. Lines that do not fit the
// layout are taken and listed in damaged, but do not count towards maxLines.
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
      // For the piece CR LF CR, stop is 2: the pair counts as one line, and the last CR waits for
      // the next piece.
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
      // The record is not taken in either case. At the end of the text it is reported as unended;
      // before that, it is too long only when nothing was taken, since otherwise the next piece
      // can start at this record and hold more of it.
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
