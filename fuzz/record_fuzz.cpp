// Feeds arbitrary record files to the reading the central store's sender does (the header, the
// lines in pieces, the torn tail the writer closes) and to the shift report's reader, its
// tally and its text and page.
//
// Input layout: byte 0 picks the lines per piece (1..16), byte 1 the piece size (16..4111
// bytes), the rest is the file. Checked: no memory fault; reading in pieces reads the same
// lines, texts and damaged lines as reading the file at once (pieces never split or join a
// line); line numbers only grow; every line read fits the header; and a tail the writer
// closes with CsvTailEnding() leaves the next line whole. The shift report's reader fed the
// file in pieces of the piece size hands on the same rows and problems as fed it at once;
// the report tallied from them equals the one made of the rows; its periods are few; its
// text and page grow with the rows and jobs, never with the length of a field.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "gang/production/production_report.h"
#include "gang/production/shift_report_page.h"
#include "gang/production/shift_report_text.h"
#include "record/record_columns.h"
#include "record/record_csv.h"
#include "record/record_reader.h"
#include "record/record_stream.h"

namespace {

using namespace velmir::record;

struct Read {
  std::vector<std::pair<int, std::string>> lines;
  std::vector<int> damaged;
  bool stopped = false;  // a line too long for a piece
};

Read ReadInPieces(std::string_view body, int firstLine, const HeaderLayout& layout,
                  std::size_t pieceSize, std::size_t maxLines) {
  Read read;
  std::size_t offset = 0;
  int line = firstLine;
  while (offset < body.size()) {
    const std::string_view piece = body.substr(offset, pieceSize);
    const bool atEnd = offset + piece.size() >= body.size();
    const RecordChunk chunk = ReadRecordChunk(piece, atEnd, line, layout, maxLines);
    FUZZ_CHECK(chunk.taken <= piece.size());
    FUZZ_CHECK(chunk.lines.size() <= maxLines);
    for (const ChunkLine& l : chunk.lines) {
      FUZZ_CHECK(l.line >= line);
      FUZZ_CHECK(read.lines.empty() || l.line > read.lines.back().first);
      FUZZ_CHECK(layout.Fits(l.fields.size()));
      read.lines.emplace_back(l.line, l.text);
    }
    read.damaged.insert(read.damaged.end(), chunk.damaged.begin(), chunk.damaged.end());
    if (chunk.tooLong != 0) read.stopped = true;
    if (chunk.taken == 0) break;
    FUZZ_CHECK(chunk.nextLine >= line);
    offset += chunk.taken;
    line = chunk.nextLine;
  }
  return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velmir::fuzz::Input input(data, size);
  const std::size_t maxLines = 1 + input.Byte() % 16;
  const std::size_t pieceSize = 16 + input.Word() % 4096;
  const std::span<const std::uint8_t> rest = input.Take(size);
  const std::string text(reinterpret_cast<const char*>(rest.data()), rest.size());

  // The shift report's reader takes anything, in any pieces.
  RecordSet set;
  ParseProductionRecord(text, "fuzz", set);
  for (const RecordProblem& problem : set.problems) FUZZ_CHECK(problem.line >= 0);
  {
    RecordSet pieces;
    velmir::gang::ShiftReportBuilder builder;
    {
      RecordTextParser parser("fuzz", pieces, builder);
      for (std::size_t at = 0; at < text.size() && !parser.Done(); at += pieceSize) {
        parser.Feed(std::string_view(text).substr(at, pieceSize));
      }
      parser.Finish();
    }
    FUZZ_CHECK(pieces.problems.size() == set.problems.size());
    for (std::size_t i = 0; i < set.problems.size(); ++i) {
      FUZZ_CHECK(pieces.problems[i].line == set.problems[i].line);
      FUZZ_CHECK(pieces.problems[i].what == set.problems[i].what);
    }
    const velmir::gang::ShiftReport report = builder.Finish();
    const velmir::gang::ShiftReport ofRows = velmir::gang::MakeShiftReport(set.rows);
    FUZZ_CHECK(report.total.cycles == static_cast<long long>(set.rows.size()));
    FUZZ_CHECK(ofRows.total.cycles == report.total.cycles);
    FUZZ_CHECK(ofRows.total.ok == report.total.ok);
    FUZZ_CHECK(ofRows.jobs.size() == report.jobs.size());
    FUZZ_CHECK(ofRows.periodSeconds == report.periodSeconds);
    for (const auto& [channel, periods] : report.periods) {
      FUZZ_CHECK(periods.size() <= 97);
      long long cycles = 0;
      for (const velmir::gang::PeriodCount& p : periods) cycles += p.cycles;
      FUZZ_CHECK(channel != 0 || cycles == report.total.cycles);
    }
    const std::string page = velmir::gang::ShiftReportPage(report, pieces);
    const std::string summary = velmir::gang::ShiftReportText(report, pieces);
    // Every row, job and problem adds a bounded share: a field's excerpt, escaped.
    const std::size_t entries = set.rows.size() + report.jobs.size() + set.problems.size() + 1;
    FUZZ_CHECK(page.size() < 1000000 + entries * 64 * kFieldExcerpt);
    FUZZ_CHECK(summary.size() < 1000000 + entries * 64 * kFieldExcerpt);
  }

  // A torn tail closed by the writer: the next line is a record of its own.
  int tornLine = 0;
  const std::string ending = CsvTailEnding(text, tornLine);
  {
    const std::string appended = text + ending + "a,b\r\n";
    CsvReader reader(appended);
    CsvRecord record, last;
    bool damaged = false, lastDamaged = false;
    while (reader.Next(record, damaged)) {
      last = record;
      lastDamaged = damaged;
    }
    FUZZ_CHECK(!lastDamaged);
    FUZZ_CHECK(last.ended);
    FUZZ_CHECK((last.fields == std::vector<std::string>{"a", "b"}));
  }

  // The sender: the header, then the lines in pieces as in one.
  CsvReader headReader(text);
  CsvRecord header;
  bool damaged = false;
  if (!headReader.Next(header, damaged) || !header.ended || damaged ||
      text[headReader.Offset() - 1] != '\n') {
    return 0;
  }
  const HeaderLayout layout = ReadHeaderLayout(header.fields);
  const std::string_view body = std::string_view(text).substr(headReader.Offset());
  const int firstLine = header.line + 1;
  const Read whole =
      ReadInPieces(body, firstLine, layout, body.size() + 1, std::numeric_limits<int>::max());
  FUZZ_CHECK(!whole.stopped);
  const Read pieces = ReadInPieces(body, firstLine, layout, pieceSize, maxLines);
  if (pieces.stopped) {
    // A line longer than a piece stops the reading there: what came before is the same.
    FUZZ_CHECK(pieces.lines.size() <= whole.lines.size());
    FUZZ_CHECK(std::equal(pieces.lines.begin(), pieces.lines.end(), whole.lines.begin()));
    return 0;
  }
  FUZZ_CHECK(pieces.lines == whole.lines);
  FUZZ_CHECK(pieces.damaged == whole.damaged);
  return 0;
}
