// The record's file kept open between lines: it follows its name when the file is taken away
// or replaced, starts a new file on a new day, never writes through a link put in its place,
// and leaves whole lines only when the disk fills up.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "record/production_record.h"
#include "record/record_reader.h"
#include "tests/image/temp_dir.h"
#include "tests/support/failing_sync.h"
#include "tests/support/scratch_mount.h"

namespace velmir::record::testing {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ProductionEntry Chip(int total, const char* day = "2026-12-15") {
  ProductionEntry entry;
  entry.isoTime = std::string(day) + "T10:31:12+01:00";
  entry.channel = 3;
  entry.port = "sim3";
  entry.unitName = "Unit";
  entry.resultCode = 6;
  entry.resultText = "Successed!";
  entry.channelOk = entry.totalOk = total;
  return entry;
}

std::string Lines(std::initializer_list<int> totals) {
  std::string text = std::string(ProductionRecordHeader()) + "\r\n";
  for (int total : totals) text += ProductionRecordLine(Chip(total)) + "\r\n";
  return text;
}

TEST(ProductionRecordFile, FollowsItsNameAndTheDay) {
  const image::testing_files::TempDir dir;
  const fs::path day = dir / "Production_2026-12-15.csv";
  ProductionRecordFile record;
  EXPECT_FALSE(record.Unsynced());
  ASSERT_EQ(record.Append(dir.path(), Chip(1)), "");
  ASSERT_EQ(record.Append(dir.path(), Chip(2)), "");
  EXPECT_TRUE(record.Unsynced());
  EXPECT_EQ(ReadText(day), Lines({1, 2}));  // with the system at once, before any sync
  EXPECT_EQ(record.Sync(), "");
  EXPECT_FALSE(record.Unsynced());
  EXPECT_EQ((fs::status(day).permissions() & (fs::perms::group_write | fs::perms::others_write)),
            fs::perms::none);

  // Taken away by the reader (rotated): the next line starts the file again.
  fs::rename(day, dir / "taken.csv");
  ASSERT_EQ(record.Append(dir.path(), Chip(3)), "");
  EXPECT_EQ(ReadText(dir / "taken.csv"), Lines({1, 2}));
  EXPECT_EQ(ReadText(day), Lines({3}));
  // Removed, and replaced by another file of the user's: the line goes to the file there.
  fs::remove(day);
  std::ofstream(day, std::ios::binary) << "kept\r\n";
  fs::permissions(day, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(record.Append(dir.path(), Chip(4)), "");
  EXPECT_EQ(ReadText(day), "kept\r\n" + ProductionRecordLine(Chip(4)) + "\r\n");

  // A new day, a new file; the old one keeps what it had.
  ASSERT_EQ(record.Append(dir.path(), Chip(5, "2026-12-16")), "");
  EXPECT_EQ(ReadText(dir / "Production_2026-12-16.csv"),
            std::string(ProductionRecordHeader()) + "\r\n" +
                ProductionRecordLine(Chip(5, "2026-12-16")) + "\r\n");
  EXPECT_EQ(ReadText(day), "kept\r\n" + ProductionRecordLine(Chip(4)) + "\r\n");
}

// The folder's watch sees the name itself taken away; what it cannot see (a folder above
// renamed, so that the name now leads elsewhere) is found by the lookup at least once a second.
TEST(ProductionRecordFile, ANameMovedUnseenIsFoundWithinASecond) {
  const image::testing_files::TempDir dir;
  auto now = std::chrono::steady_clock::now();
  ProductionRecordFile record([&] { return now; });
  const fs::path folder = dir / "line" / "station";
  fs::create_directories(folder);
  ASSERT_EQ(record.Append(folder, Chip(1)), "");
  fs::rename(dir / "line", dir / "old");
  fs::create_directories(folder);
  ASSERT_EQ(record.Append(folder, Chip(2)), "");
  EXPECT_EQ(ReadText(dir / "old" / "station" / "Production_2026-12-15.csv"), Lines({1, 2}));
  EXPECT_FALSE(fs::exists(folder / "Production_2026-12-15.csv"));
  now += std::chrono::milliseconds(1000);
  ASSERT_EQ(record.Append(folder, Chip(3)), "");
  EXPECT_EQ(ReadText(folder / "Production_2026-12-15.csv"), Lines({3}));
  EXPECT_EQ(ReadText(dir / "old" / "station" / "Production_2026-12-15.csv"), Lines({1, 2}));
}

TEST(ProductionRecordFile, NeverWritesThroughALinkPutInItsPlace) {
  const image::testing_files::TempDir dir;
  const fs::path day = dir / "Production_2026-12-15.csv";
  std::ofstream(dir / "elsewhere.txt", std::ios::binary) << "theirs\n";
  ProductionRecordFile record;
  ASSERT_EQ(record.Append(dir.path(), Chip(1)), "");
  fs::remove(day);
  fs::create_symlink(dir / "elsewhere.txt", day);
  const std::string error = record.Append(dir.path(), Chip(2));
  EXPECT_EQ(error.rfind(day.string() + ": ", 0), 0U) << error;
  EXPECT_EQ(ReadText(dir / "elsewhere.txt"), "theirs\n");
  EXPECT_FALSE(record.Unsynced());
  // The folder gone: told with the system's reason, every line again.
  fs::remove_all(dir.path());
  EXPECT_NE(record.Append(dir.path(), Chip(3)).find("(No such file or directory)"),
            std::string::npos);
  EXPECT_NE(record.Append(dir.path(), Chip(4)).find("(No such file or directory)"),
            std::string::npos);
}

// A full disk takes part of a line at most: that part is taken back, so the file holds whole
// lines, and each line that failed says why.
TEST(ProductionRecordFile, AFullDiskLeavesWholeLinesOnly) {
  const image::testing_files::TempDir dir;
  testing_support::ScratchMount disk(dir / "disk", "64k");
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  ProductionRecordFile record;
  ASSERT_EQ(record.Append(disk.path(), Chip(1)), "");
  disk.Fill();
  int written = 1;
  std::string error;
  for (int total = 2; total < 200 && error.empty(); ++total) {
    error = record.Append(disk.path(), Chip(total));
    if (error.empty()) written = total;
  }
  EXPECT_NE(error.find("(No space left on device)"), std::string::npos) << error;
  std::string expected = std::string(ProductionRecordHeader()) + "\r\n";
  for (int total = 1; total <= written; ++total) {
    expected += ProductionRecordLine(Chip(total)) + "\r\n";
  }
  EXPECT_EQ(ReadText(disk.path() / "Production_2026-12-15.csv"), expected);
  EXPECT_GT(written, 1) << "the page the file had took some lines";
}

// Every sync is checked, also the one that closes a file on a new day, on a replaced file and
// at the end: a failure is a loss of the lines since the last good sync, with the file.
TEST(ProductionRecordFile, AFailedSyncLosesTheLinesSinceTheLastGoodOne) {
  const image::testing_files::TempDir dir;
  const fs::path day = dir / "Production_2026-12-15.csv";
  ProductionRecordFile record;
  ASSERT_EQ(record.Append(dir.path(), Chip(1)), "");
  ASSERT_EQ(record.Sync(), "");
  ASSERT_EQ(record.Append(dir.path(), Chip(2)), "");
  ASSERT_EQ(record.Append(dir.path(), Chip(3)), "");
  {
    const testing_support::FailingDataSyncs failing(EIO);
    const std::string error = record.Sync();
    EXPECT_EQ(error, day.string() + ": cannot write (Input/output error)");
  }
  std::vector<RecordLoss> losses = record.TakeLosses();
  ASSERT_EQ(losses.size(), 1U);
  EXPECT_EQ(losses[0].path, day.string());
  EXPECT_EQ(losses[0].lines, 2U);
  EXPECT_TRUE(record.TakeLosses().empty()) << "each loss is told once";

  // A new day closes the old file: its sync is checked.
  ASSERT_EQ(record.Append(dir.path(), Chip(4)), "");
  {
    const testing_support::FailingDataSyncs failing(EIO);
    ASSERT_EQ(record.Append(dir.path(), Chip(5, "2026-12-16")), "");
  }
  losses = record.TakeLosses();
  ASSERT_EQ(losses.size(), 1U);
  EXPECT_EQ(losses[0].path, day.string());
  EXPECT_EQ(losses[0].lines, 1U);

  // A file replaced under its name, and the last close.
  const fs::path next = dir / "Production_2026-12-16.csv";
  fs::rename(next, dir / "rotated.csv");
  {
    const testing_support::FailingDataSyncs failing(EIO);
    ASSERT_EQ(record.Append(dir.path(), Chip(6, "2026-12-16")), "");
    record.Close();
  }
  losses = record.TakeLosses();
  ASSERT_EQ(losses.size(), 2U);
  EXPECT_EQ(losses[0].lines, 1U);  // the line of the file now named rotated.csv
  EXPECT_EQ(losses[1].path, next.string());
  EXPECT_EQ(losses[1].lines, 1U);
  EXPECT_FALSE(record.Unsynced());
  ASSERT_EQ(record.Append(dir.path(), Chip(7, "2026-12-16")), "");
  record.Close();
  EXPECT_TRUE(record.TakeLosses().empty());
}

// A record whose last line was torn by an earlier writer: the fragment is ended before the
// next line (a quote it left open closed), so it stays one damaged line that the reader
// names, the new line is whole, and the writer says so once.
struct TornCase {
  const char* name;
  std::string tail;     // after the header and two whole lines
  int damagedLine = 0;  // the line the reader names, 0: none
  bool torn = false;    // the writer ends it and says so
};

class TornTail : public ::testing::TestWithParam<TornCase> {};

TEST_P(TornTail, TheNextLineIsWholeAndTheDamagedLineIsNamed) {
  const TornCase& c = GetParam();
  const image::testing_files::TempDir dir;
  const fs::path day = dir / "Production_2026-12-15.csv";
  const std::string before = Lines({1, 2}) + c.tail;
  std::ofstream(day, std::ios::binary) << before;
  fs::permissions(day, fs::perms::owner_read | fs::perms::owner_write);

  ProductionRecordFile record;
  ASSERT_EQ(record.Append(dir.path(), Chip(3)), "");
  ASSERT_EQ(record.Append(dir.path(), Chip(4)), "");
  const std::string text = ReadText(day);
  ASSERT_EQ(text.substr(0, before.size()), before) << "what was there stays";
  const std::string added =
      ProductionRecordLine(Chip(3)) + "\r\n" + ProductionRecordLine(Chip(4)) + "\r\n";
  ASSERT_TRUE(text.ends_with(added)) << text;
  EXPECT_EQ(text[text.size() - added.size() - 1], '\n') << "the new lines start a line";

  RecordSet set;
  ParseProductionRecord(text, "day", set);
  ASSERT_EQ(set.rows.size(), 4U);
  EXPECT_EQ(set.rows[2].channel, 3);
  EXPECT_EQ(set.rows[3].time, Chip(4).isoTime);
  if (c.damagedLine == 0) {
    EXPECT_TRUE(set.problems.empty());
  } else {
    ASSERT_EQ(set.problems.size(), 1U);
    EXPECT_EQ(set.problems[0].line, c.damagedLine) << set.problems[0].what;
    EXPECT_EQ(set.problems[0].code, Error::kBadLine) << set.problems[0].what;
  }
  const std::vector<std::string> notices = record.TakeNotices();
  if (!c.torn) {
    EXPECT_TRUE(notices.empty());
    return;
  }
  ASSERT_EQ(notices.size(), 1U);
  EXPECT_EQ(notices[0].rfind(day.string() + ": line " + std::to_string(c.damagedLine) + " ", 0), 0U)
      << notices[0];
}

INSTANTIATE_TEST_SUITE_P(
    Tails, TornTail,
    ::testing::Values(
        TornCase{"Whole", "", 0, false},
        TornCase{"EndedByLfOnly", "2026-12-15T10:00:00+01:00,1\n", 4, false},
        TornCase{"MidField", "2026-12-15T10:31:12+01:00,3,si", 4, true},
        TornCase{"AfterAComma", "2026-12-15T10:31:12+01:00,3,", 4, true},
        TornCase{"LoneCarriageReturn", "2026-12-15T10:31:12+01:00,3,sim3\r", 4, true},
        TornCase{"OpenQuote", "2026-12-15T10:31:12+01:00,3,sim3,\"Unit, the", 4, true},
        TornCase{"OpenQuoteAfterADoubledOne", "2026-12-15T10:31:12+01:00,3,sim3,\"a \"\"b\"\"", 4,
                 true},
        TornCase{"OpenQuoteEndedByALineEnd", "2026-12-15T10:31:12+01:00,3,sim3,\"two\r\n", 4, true},
        TornCase{"OpenQuoteOverALineEnd", "2026-12-15T10:31:12+01:00,3,sim3,\"two\r\nlin", 4,
                 true}),
    [](const ::testing::TestParamInfo<TornCase>& info) { return std::string(info.param.name); });

// What the reader leaves out carries the code a caller decides from, beside the text the user
// reads: a column or a line left out, a file skipped.
struct ProblemCase {
  const char* name;
  std::string text;  // the file's text
  int line;
  Error code;
  std::string what;
};

class ReaderProblem : public ::testing::TestWithParam<ProblemCase> {};

TEST_P(ReaderProblem, CarriesItsCodeAndText) {
  const ProblemCase& c = GetParam();
  RecordSet set;
  ParseProductionRecord(c.text, "day.csv", set);
  ASSERT_EQ(set.problems.size(), 1U);
  EXPECT_EQ(set.problems[0].file, "day.csv");
  EXPECT_EQ(set.problems[0].line, c.line);
  EXPECT_EQ(set.problems[0].code, c.code);
  EXPECT_EQ(set.problems[0].what, c.what);
}

INSTANTIATE_TEST_SUITE_P(
    Problems, ReaderProblem,
    ::testing::Values(
        ProblemCase{"UnknownColumn", "time,channel,result_code,colour\r\n", 1,
                    Error::kUnknownColumn, "unknown column 'colour' left out"},
        ProblemCase{"NoChannelColumn", "time,result_code\r\n2026-12-15T10:00:00+01:00,6\r\n", 1,
                    Error::kMissingColumn, "no column 'channel': the file is skipped"},
        ProblemCase{"ChannelOutOfRange",
                    "time,channel,result_code\r\n2026-12-15T10:00:00+01:00,9,6\r\n", 2,
                    Error::kBadLine, "channel '9' is not 1 to 8: line skipped"},
        ProblemCase{"NoTime", "time,channel,result_code\r\nyesterday,1,6\r\n", 2, Error::kBadLine,
                    "time 'yesterday' is no ISO 8601 time: line skipped"}),
    [](const ::testing::TestParamInfo<ProblemCase>& info) { return std::string(info.param.name); });

TEST(ReaderProblem, AFileOrFolderThatCannotBeReadIsSkippedWithItsCode) {
  const image::testing_files::TempDir dir;
  RecordSet set;
  ReadProductionRecordFile(dir / "Production_2026-12-15.csv", set);
  ProductionRecordFiles(dir / "none", set);
  ASSERT_EQ(set.problems.size(), 2U);
  EXPECT_EQ(set.problems[0].code, Error::kCannotRead) << set.problems[0].what;
  EXPECT_EQ(set.problems[0].what, "cannot open file (No such file or directory): file skipped");
  EXPECT_EQ(set.problems[1].code, Error::kCannotList) << set.problems[1].what;
  EXPECT_EQ(set.problems[1].file, (dir / "none").string());
}

// A run of lone CRs longer than a piece (a damaged file) is read through as blank lines, as
// reading the file at once reads it: the lines after it are read, not left unread without a
// word by a piece that took nothing.
// The sender reads the file's end again at every pass: an empty piece there takes nothing and
// tells nothing.
TEST(RecordChunks, AnEmptyPieceTakesNothing) {
  const HeaderLayout layout = ReadHeaderLayout({"time", "unit"});
  for (const bool atEnd : {true, false}) {
    const RecordChunk chunk = ReadRecordChunk(std::string_view(), atEnd, 7, layout, 8);
    EXPECT_EQ(chunk.taken, 0U);
    EXPECT_EQ(chunk.nextLine, 7);
    EXPECT_TRUE(chunk.lines.empty());
    EXPECT_EQ(chunk.unended, 0);
    EXPECT_EQ(chunk.tooLong, 0);
  }
}

TEST(RecordChunks, ARunOfLoneCrsLongerThanAPieceIsReadThrough) {
  const HeaderLayout layout = ReadHeaderLayout({"time", "unit"});
  const std::string body = std::string(100, '\r') + "t1,u1\r\n";
  std::vector<int> lines;
  std::size_t offset = 0;
  int line = 2;
  for (int guard = 0; guard < 100 && offset < body.size(); ++guard) {
    const std::string_view piece = std::string_view(body).substr(offset, 32);
    const RecordChunk chunk =
        ReadRecordChunk(piece, offset + piece.size() >= body.size(), line, layout, 8);
    for (const ChunkLine& l : chunk.lines) lines.push_back(l.line);
    if (chunk.taken == 0) break;
    offset += chunk.taken;
    line = chunk.nextLine;
  }
  EXPECT_EQ(lines, std::vector<int>{102});
  EXPECT_EQ(offset, body.size());
}

}  // namespace
}  // namespace velmir::record::testing
