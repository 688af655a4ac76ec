// The production records (Production_*.csv, see production_record.h) read back line by line:
// the shift report reads them from the files, the central store's report from the database.
//
// The files are read in fixed-size chunks and each line is handed on as it is parsed (to the
// shift report's tally, or collected into a RecordSet's rows): memory does not grow with the
// file, and a file of any size can be read. A device, or a link to one, is refused before it
// is opened. Of a field only an excerpt is kept (record_stream.h), so that no line, however
// long, puts more than that into a message or a report.
//
// Reading never fails as a whole: a file that cannot be read, a header with a column this
// program does not know, and a line that is damaged (wrong number of fields, a channel or
// result that is no number, a time that is no ISO 8601 time) are each noted with the file and
// line, and the rest is read. Unknown columns are skipped, the known ones are still taken;
// a file without the time, channel or result_code column is skipped whole.
//
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/error.h"
#include "record/record_columns.h"

namespace velmir::record {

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
  // The released job file's name and job_id; empty for a job typed by hand and in files
  // written before these columns.
  std::string jobName, jobId;
};

// The same line as the parser hands it on: the texts point into the parser's buffers and are
// valid only during the call.
struct RecordRowView {
  std::string_view time;
  long long epoch = 0;
  int channel = 0;
  std::string_view port, unit;
  int resultCode = 0;
  std::string_view resultText;
  std::string_view chip, dataSize, imageCrc, imageSum, bootCrc;
  std::string_view jobName, jobId;
};

// A kept row as the parser would hand it on (the texts point into row).
RecordRowView ViewOf(const RecordRow& row);

class RecordRowSink {
 public:
  virtual ~RecordRowSink() = default;
  virtual void Row(const RecordRowView& row) = 0;
};

// Something in the records that was not taken.
struct RecordProblem {
  std::string file;
  int line = 0;      // 1 is the header; 0: the file as a whole
  std::string what;  // the text the user sees after the file and line
  Error code = Error::kNone;
};

// The most problems kept with their text: a file of nothing but damaged lines would
// otherwise hold one per line. The others are only counted.
inline constexpr std::size_t kProblemsKept = 1000;

struct RecordSet {
  std::vector<RecordRow> rows;  // filled only by the calls without a sink
  std::vector<RecordProblem> problems;
  long long problemsLeftOut = 0;  // beyond kProblemsKept
  int filesRead = 0;

  void Note(RecordProblem problem);
  long long ProblemCount() const {
    return static_cast<long long>(problems.size()) + problemsLeftOut;
  }
};

// Parses one file's text (RFC 4180; a quoted field may hold line ends) into set. fileName
// only names the file in problems.
void ParseProductionRecord(std::string_view text, const std::string& fileName, RecordSet& set);
void ParseProductionRecord(std::string_view text, const std::string& fileName, RecordSet& set,
                           RecordRowSink& sink);
// Reads one file from disk in chunks (through the input reader, so that a pipe that sends
// nothing is given up) and parses it as it goes. A read that fails midway keeps the lines
// before it and tells the rest skipped.
void ReadProductionRecordFile(const std::filesystem::path& file, RecordSet& set);
void ReadProductionRecordFile(const std::filesystem::path& file, RecordSet& set,
                              RecordRowSink& sink);

// One file's text parsed as its pieces arrive.
class RecordTextParser {
 public:
  RecordTextParser(std::string fileName, RecordSet& set, RecordRowSink& sink);
  ~RecordTextParser();
  RecordTextParser(const RecordTextParser&) = delete;
  RecordTextParser& operator=(const RecordTextParser&) = delete;

  void Feed(std::string_view bytes);
  void Finish();
  // Nothing further of the file is wanted (its header lacks a needed column, or a quote was
  // left open).
  bool Done() const;

 private:
  class Lines;
  std::unique_ptr<Lines> lines_;
};

// Whether a record file named by the writer (Production_<date>.csv) may hold lines from..to:
// its lines carry that date in their own time, so they lie within a day either side of it
// whatever their offset. A name that is not the writer's may hold anything.
bool RecordFileMayHold(const std::filesystem::path& file, std::optional<long long> from,
                       std::optional<long long> to);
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

// A piece of a record file read for shipping, from a line boundary on: its whole lines up to a
// count, each with its line number and its text (without the line end), and what cannot be
// shipped. A line whose fields do not fit the header is passed over as damaged; a line
// without its end (or with a quote left open) stops the reading: at the file's end it is
// unended (the writer may have stopped mid-line), else the piece was too short for it.
struct ChunkLine {
  int line = 0;
  std::vector<std::string> fields;
  std::string text;
};

struct RecordChunk {
  std::vector<ChunkLine> lines;
  std::vector<int> damaged;  // lines passed over
  int unended = 0;           // the line that has no end at the file's end, 0: none
  int tooLong = 0;           // a line longer than the whole piece, 0: none
  std::size_t taken = 0;     // bytes of the piece read through (the next read starts there)
  int nextLine = 0;          // the line at taken
};

// Reads piece (starting on line firstLine) under layout, up to maxLines whole lines. atEnd:
// the piece reaches the file's end.
RecordChunk ReadRecordChunk(std::string_view piece, bool atEnd, int firstLine,
                            const HeaderLayout& layout, std::size_t maxLines);

}  // namespace velmir::record
