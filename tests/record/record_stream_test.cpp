// The record read as a stream of pieces: whatever the pieces, the records are those of the
// whole text; a field or a line of any length costs only its excerpt; a device is refused
// before anything is read from it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "record/production_record.h"
#include "record/record_csv.h"
#include "record/record_reader.h"
#include "record/record_stream.h"
#include "tests/image/temp_dir.h"

namespace velmir::record::testing {
namespace {

struct Seen {
  std::vector<std::string> fields;
  int line = 0;
  bool ended = false;
  bool damaged = false;
  bool operator==(const Seen&) const = default;
};

class Collect final : public CsvStream::Sink {
 public:
  bool Record(const StreamRecord& record) override {
    seen.push_back(
        {{record.fields.begin(), record.fields.end()}, record.line, record.ended, record.damaged});
    lastCount = record.fieldCount;
    return true;
  }
  std::vector<Seen> seen;
  std::size_t lastCount = 0;
};

std::vector<Seen> WholeText(std::string_view text) {
  CsvReader reader(text);
  CsvRecord record;
  bool damaged = false;
  std::vector<Seen> seen;
  while (reader.Next(record, damaged)) {
    seen.push_back({record.fields, record.line, record.ended, damaged});
  }
  return seen;
}

std::vector<Seen> InPieces(std::string_view text, std::size_t piece) {
  Collect collect;
  CsvStream stream(collect);
  for (std::size_t at = 0; at < text.size(); at += piece) stream.Feed(text.substr(at, piece));
  stream.Finish();
  return collect.seen;
}

class StreamPieces : public ::testing::TestWithParam<std::string> {};

// Every split of the text, down to single bytes, falls somewhere awkward: between CR and LF,
// between a doubled quote's two halves, right after an opening quote.
TEST_P(StreamPieces, GiveTheRecordsOfTheWholeText) {
  const std::string& text = GetParam();
  const std::vector<Seen> whole = WholeText(text);
  for (std::size_t piece = 1; piece <= text.size() + 1; ++piece) {
    ASSERT_EQ(InPieces(text, piece), whole) << "pieces of " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StreamPieces,
    ::testing::Values("", "\r\n\r\n", "a,b\r\nc,d\r\n", "a,b\r\rc\n\nd", "a,\"b,\"\"c\"\"\"\r\nx",
                      "\"two\r\nlines\",y\r\n\"\"\"\",z\r", "a\"b,\"c\"d,\"\",\"\"\"\r\n",
                      "\"open\r\nto the end", "x,\"closed at the end\"", "\"\"\"", "\n\r\n\r",
                      "a,\"b\"\r\n\"c\"\"\",d\r\n,,\r\n",
                      "a field longer than eight,another \"quoted\" one\r\n\"long, quoted\"x\r\nz"),
    [](const ::testing::TestParamInfo<std::string>& info) {
      return "Text" + std::to_string(info.index);
    });

// Fields far longer than any the writer writes keep an excerpt that ends at a character,
// whatever the pieces, and the count of fields stays true.
TEST(StreamExcerpt, AFieldOfAnyLengthKeepsABoundedExcerpt) {
  const std::string umlauts(400, 'x');
  std::string text = "a," + std::string(kFieldExcerpt - 1, 'y') + "\xC3\xA4" + umlauts + ",\"" +
                     std::string(3 * kFieldExcerpt, '"') + "\"\r\n";
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, text.size()}) {
    const std::vector<Seen> seen = InPieces(text, piece);
    ASSERT_EQ(seen.size(), 1U);
    ASSERT_EQ(seen[0].fields.size(), 3U);
    EXPECT_EQ(seen[0].fields[0], "a");
    // The two-byte character would straddle the cut: it is left out whole.
    EXPECT_EQ(seen[0].fields[1], std::string(kFieldExcerpt - 1, 'y') + "...");
    EXPECT_EQ(seen[0].fields[2], std::string(kFieldExcerpt, '"') + "...");
  }
  std::string many;
  for (std::size_t i = 0; i < kKeptFields + 10; ++i) many += "f,";
  many += "\r\n";
  Collect collect;
  CsvStream stream(collect);
  stream.Feed(many);
  stream.Finish();
  ASSERT_EQ(collect.seen.size(), 1U);
  EXPECT_EQ(collect.seen[0].fields.size(), kKeptFields);
  EXPECT_EQ(collect.lastCount, kKeptFields + 11);
}

ProductionEntry Chip(int channel, std::string unit, int result = 6) {
  ProductionEntry entry;
  entry.isoTime = "2026-12-15T10:31:12+01:00";
  entry.channel = channel;
  entry.port = "sim" + std::to_string(channel);
  entry.unitName = std::move(unit);
  entry.resultCode = static_cast<std::uint8_t>(result);
  entry.resultText = result == 6 ? "Successed!" : "Failed";
  return entry;
}

// A line of megabytes (a unit name, a time of NUL bytes) is read like any other: the chip
// counts with its name's excerpt, the damaged line's message carries only an excerpt.
TEST(StreamExcerpt, AHugeLineCostsOnlyItsExcerpt) {
  const std::string header = std::string(ProductionRecordHeader()) + "\r\n";
  const std::string text = header + ProductionRecordLine(Chip(1, std::string(4 << 20, 'U'))) +
                           "\r\n" + std::string(4 << 20, '\0') + ",1,sim1\r\n" +
                           ProductionRecordLine(Chip(2, "Unit")) + "\r\n";
  RecordSet set;
  ParseProductionRecord(text, "day.csv", set);
  ASSERT_EQ(set.rows.size(), 2U);
  EXPECT_EQ(set.rows[0].unit, std::string(kFieldExcerpt, 'U') + "...");
  EXPECT_EQ(set.rows[1].unit, "Unit");
  ASSERT_EQ(set.problems.size(), 1U);
  EXPECT_EQ(set.problems[0].line, 3);
  EXPECT_LT(set.problems[0].what.size(), 2 * kFieldExcerpt) << set.problems[0].what.size();
}

// A file of nothing but damaged lines keeps the text of a bounded number of them and counts
// the rest.
TEST(StreamExcerpt, ProblemsBeyondTheKeptOnesAreCounted) {
  std::string text = "time,channel,result_code\r\n";
  const std::size_t lines = kProblemsKept + 500;
  for (std::size_t i = 0; i < lines; ++i) text += "never,1,6\r\n";
  RecordSet set;
  ParseProductionRecord(text, "day.csv", set);
  EXPECT_EQ(set.problems.size(), kProblemsKept);
  EXPECT_EQ(set.ProblemCount(), static_cast<long long>(lines));
}

// A device, or a link to one, is refused before it is opened: /dev/zero would otherwise be
// read for as long as the reader is willing to.
TEST(StreamFile, ADeviceOrALinkToOneIsRefusedAtOnce) {
  const image::testing_files::TempDir dir;
  const std::filesystem::path link = dir / "Production_2026-12-15.csv";
  std::filesystem::create_symlink("/dev/zero", link);
  for (const std::filesystem::path& file : {std::filesystem::path("/dev/zero"), link}) {
    RecordSet set;
    const auto start = std::chrono::steady_clock::now();
    ReadProductionRecordFile(file, set);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_EQ(set.problems.size(), 1U) << file;
    EXPECT_EQ(set.problems[0].what, "a device, not a file: file skipped");
    EXPECT_EQ(set.problems[0].code, Error::kCannotRead);
    EXPECT_EQ(set.filesRead, 0);
  }
}

// A day file is passed over only when no offset could bring its lines into the range: a line
// of that date lies within a day either side of the date's midnight (UTC).
TEST(StreamFile, ADayFileIsPassedOverOnlyWhenNoLineOfItCanBeInTheRange) {
  auto at = [](const char* time) { return IsoTimeToEpoch(time); };
  const std::filesystem::path day = "/records/Production_2026-12-15.csv";
  // 2026-12-15T00:00:00-23:59 is 2026-12-15T23:59Z; 2026-12-15T23:59:59-23:59 just before the
  // 17th; 2026-12-15T00:00:00+23:59 just after the 14th.
  EXPECT_TRUE(RecordFileMayHold(day, at("2026-12-16T23:59:59Z"), std::nullopt));
  EXPECT_FALSE(RecordFileMayHold(day, at("2026-12-17T00:00:00Z"), std::nullopt));
  EXPECT_TRUE(RecordFileMayHold(day, std::nullopt, at("2026-12-14T00:00:00Z")));
  EXPECT_FALSE(RecordFileMayHold(day, std::nullopt, at("2026-12-13T23:59:59Z")));
  EXPECT_TRUE(RecordFileMayHold(day, at("2026-12-15T10:00:00Z"), at("2026-12-15T11:00:00Z")));
  // A name the writer does not give may hold any day.
  for (const char* name : {"Production_2026-12-15 (2).csv", "Production_undated.csv", "day.csv"}) {
    EXPECT_TRUE(RecordFileMayHold(name, at("2030-01-01T00:00:00Z"), std::nullopt)) << name;
  }
}

long MaxResidentKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

class CountRows final : public RecordRowSink {
 public:
  void Row(const RecordRowView& row) override {
    ++rows;
    last = row.channel;
  }
  long long rows = 0;
  int last = 0;
};

// A file of gigabytes (mostly a hole: a run of NUL bytes without a line end, as a disk
// left after a crash) is read through, in bounded memory, and the lines after it are taken.
TEST(StreamFile, AFileOfGigabytesIsReadInBoundedMemory) {
  const image::testing_files::TempDir dir;
  const std::filesystem::path file = dir / "Production_2026-12-15.csv";
  const std::string header = std::string(ProductionRecordHeader()) + "\r\n";
  const std::string line = ProductionRecordLine(Chip(3, "Unit")) + "\r\n";
  constexpr long long kHole = 2LL << 30;
  {
    std::ofstream out(file, std::ios::binary);
    out << header << line;
    out.seekp(kHole, std::ios::cur);
    out << "\r\n" << line << line;
  }
  const long before = MaxResidentKb();
  RecordSet set;
  CountRows rows;
  ReadProductionRecordFile(file, set, rows);
  EXPECT_EQ(rows.rows, 3);
  EXPECT_EQ(rows.last, 3);
  ASSERT_EQ(set.problems.size(), 1U);
  EXPECT_EQ(set.problems[0].line, 3) << set.problems[0].what;
  EXPECT_LT(MaxResidentKb() - before, 64 * 1024) << "kB more at the peak";
}

}  // namespace
}  // namespace velmir::record::testing
