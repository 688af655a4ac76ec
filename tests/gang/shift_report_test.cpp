// The shift report read back from production record files: a table of record sets (several
// days, several jobs, damaged lines, an unknown column, an empty file, a time range) whose
// figures the test works out from the chips it wrote, and the times the report accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gang/production/production_report.h"
#include "gang/production/shift_report_page.h"
#include "gang/production/shift_report_text.h"
#include "record/production_record.h"
#include "tests/image/temp_dir.h"

namespace velmir::gang::testing {
namespace {

using image::testing_files::TempDir;
using image::testing_files::WriteFile;

// A chip as the test makes it: day of December 2026, second of that day (local time, all
// at +01:00), channel, result, and which job (-1: none).
struct Chip {
  int day = 15;
  int second = 0;
  int channel = 1;
  int result = 6;
  int job = 0;
};

const std::array<record::JobFingerprint, 2> kJobs = {
    {{"MT5725xx", 16384, 0x1A2B, 0x3C4D, 0x5E6F}, {"MT5815", 32768, 0xBEEF, 0x0102, 0xFFFF}}};

std::string TimeOf(const Chip& chip) {
  std::array<char, 40> text{};
  std::snprintf(text.data(), text.size(), "2026-12-%02dT%02d:%02d:%02d+01:00", chip.day,
                chip.second / 3600, chip.second / 60 % 60, chip.second % 60);
  return text.data();
}

long long SecondsOf(const Chip& chip) {
  return chip.day * 86400LL + chip.second;
}

std::string ResultTextOf(int result) {
  if (result == 6) return "Successed!";
  std::array<char, 40> text{};
  std::snprintf(text.data(), text.size(), "Failed : Error=0x%02X!", result);
  return text.data();
}

std::string LineOf(const Chip& chip) {
  record::ProductionEntry entry;
  entry.isoTime = TimeOf(chip);
  entry.channel = chip.channel;
  entry.port = "sim" + std::to_string(chip.channel);
  entry.unitName = chip.channel == 2 ? "Velmir200-MT V14, spare" : "Velmir200-MT V14";
  entry.resultCode = static_cast<std::uint8_t>(chip.result);
  entry.resultText = ResultTextOf(chip.result);
  if (chip.job >= 0) entry.job = kJobs[static_cast<std::size_t>(chip.job)];
  return record::ProductionRecordLine(entry);
}

// `count` chips from `start` on `day`, one every `step` seconds over `channels` channels,
// with a failure pattern that gives several codes of different frequency.
std::vector<Chip> Run(int day, int start, int count, int step, int channels, int job) {
  std::vector<Chip> chips;
  unsigned seed = static_cast<unsigned>(day * 977 + start);
  for (int i = 0; i < count; ++i) {
    seed = seed * 1103515245U + 12345U;
    const unsigned roll = (seed >> 16) % 20;
    const int result = roll < 15 ? 6 : roll < 18 ? 0x31 : roll < 19 ? 30 : 0x05;
    chips.push_back({day, start + i * step, i % channels + 1, result, job});
  }
  return chips;
}

// One file of a case: its name and its lines. A line is a chip, written as the program writes
// it unless raw gives the text (a damaged line, which the reader must name, or a chip written
// differently).
struct FileLine {
  std::optional<Chip> chip;
  std::string raw;
  bool taken = true;  // false: the reader must skip it and tell its line
};

struct RecordFile {
  std::string name;
  std::string header = std::string(record::ProductionRecordHeader());
  std::vector<FileLine> lines;
  bool empty = false;
  int headerProblems = 0;  // unknown columns the reader must tell on line 1
};

RecordFile FileOf(std::string name, const std::vector<Chip>& chips) {
  RecordFile file{std::move(name), std::string(record::ProductionRecordHeader()), {}, false, 0};
  for (const Chip& chip : chips) file.lines.push_back({chip, "", true});
  return file;
}

struct ReportCase {
  std::string name;
  std::vector<RecordFile> files;
  std::string from, to;               // --from and --to as written
  std::optional<int> fromDay, toDay;  // the same range in days, for the expected figures
};

struct Expected {
  long long cycles = 0, ok = 0, ng = 0;
  std::optional<Chip> first, last;
  std::map<int, long long> failures;
};

void Count(Expected& e, const Chip& chip) {
  ++e.cycles;
  if (chip.result == 6) {
    ++e.ok;
  } else {
    ++e.ng;
    ++e.failures[chip.result];
  }
  if (!e.first || SecondsOf(chip) < SecondsOf(*e.first)) e.first = chip;
  if (!e.last || SecondsOf(chip) >= SecondsOf(*e.last)) e.last = chip;
}

void ExpectFigures(const Figures& got, const Expected& want, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(got.cycles, want.cycles);
  EXPECT_EQ(got.ok, want.ok);
  EXPECT_EQ(got.ng, want.ng);
  if (want.cycles == 0) {
    EXPECT_FALSE(got.Yield());
    return;
  }
  ASSERT_TRUE(got.Yield());
  EXPECT_DOUBLE_EQ(*got.Yield(), static_cast<double>(want.ok) / static_cast<double>(want.cycles));
  EXPECT_EQ(got.firstTime, TimeOf(*want.first));
  EXPECT_EQ(got.lastTime, TimeOf(*want.last));
  const long long span = SecondsOf(*want.last) - SecondsOf(*want.first);
  if (span < 1) {
    EXPECT_FALSE(got.ChipsPerHour());
  } else {
    ASSERT_TRUE(got.ChipsPerHour());
    EXPECT_NEAR(*got.ChipsPerHour(), want.cycles * 3600.0 / static_cast<double>(span), 1e-9);
  }
  // Failure codes ranked: most frequent first, ties by code.
  std::vector<std::pair<long long, int>> ranked;
  for (const auto& [code, count] : want.failures) ranked.emplace_back(-count, code);
  std::sort(ranked.begin(), ranked.end());
  ASSERT_EQ(got.failures.size(), ranked.size());
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    EXPECT_EQ(got.failures[i].code, ranked[i].second) << "rank " << i;
    EXPECT_EQ(got.failures[i].count, -ranked[i].first) << "rank " << i;
    EXPECT_EQ(got.failures[i].text, ResultTextOf(ranked[i].second));
  }
}

class ShiftReportTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ShiftReportTest, FiguresMatchTheChipsWritten) {
  const ReportCase& c = GetParam();
  TempDir dir;
  std::vector<record::RecordProblem> wantProblems;
  Expected total;
  std::map<int, Expected> channels;
  std::map<int, Expected> jobs;
  for (const RecordFile& file : c.files) {
    const std::string path = (dir / file.name).string();
    std::string text;
    if (!file.empty) {
      text = file.header + "\r\n";
      for (int i = 0; i < file.headerProblems; ++i) wantProblems.push_back({path, 1, ""});
      int line = 2;
      for (const FileLine& l : file.lines) {
        text += (l.raw.empty() ? LineOf(*l.chip) : l.raw) + "\r\n";
        if (!l.taken) wantProblems.push_back({path, line, ""});
        // A quoted unit name with a line end in it takes two lines of the file.
        line += 1 + static_cast<int>(std::count(l.raw.begin(), l.raw.end(), '\n'));
        if (!l.chip || !l.taken) continue;
        const Chip& chip = *l.chip;
        if ((c.fromDay && chip.day < *c.fromDay) || (c.toDay && chip.day > *c.toDay)) continue;
        Count(total, chip);
        Count(channels[chip.channel], chip);
        Count(jobs[chip.job], chip);
      }
    }
    WriteFile(dir / file.name, text);
  }

  record::RecordSet set;
  for (const auto& file : record::ProductionRecordFiles(dir.path(), set)) {
    record::ReadProductionRecordFile(file, set);
  }
  EXPECT_EQ(set.filesRead, static_cast<int>(c.files.size()));
  ASSERT_EQ(set.problems.size(), wantProblems.size())
      << (set.problems.empty() ? std::string() : set.problems.front().what);
  for (std::size_t i = 0; i < wantProblems.size(); ++i) {
    EXPECT_EQ(set.problems[i].file, wantProblems[i].file) << set.problems[i].what;
    EXPECT_EQ(set.problems[i].line, wantProblems[i].line) << set.problems[i].what;
  }
  record::KeepTimeRange(set, c.from.empty() ? std::nullopt : record::IsoTimeToEpoch(c.from),
                        c.to.empty() ? std::nullopt : record::IsoTimeToEpoch(c.to, true));
  const ShiftReport report = MakeShiftReport(set.rows);

  ExpectFigures(report.total, total, "total");
  ASSERT_EQ(report.channels.size(), channels.size());
  for (const ChannelFigures& channel : report.channels) {
    ExpectFigures(channel.figures, channels[channel.channel],
                  "channel " + std::to_string(channel.channel));
    EXPECT_EQ(channel.port, "sim" + std::to_string(channel.channel));
    EXPECT_EQ(channel.unit, channel.channel == 2 ? "Velmir200-MT V14, spare" : "Velmir200-MT V14");
  }
  ASSERT_EQ(report.jobs.size(), jobs.size());
  for (const JobFigures& job : report.jobs) {
    const auto& [chip, size, crc, sum, boot] = job.job;
    int index = -1;
    for (std::size_t j = 0; j < kJobs.size(); ++j) {
      if (chip == kJobs[j].chipName) index = static_cast<int>(j);
    }
    if (index < 0) {
      EXPECT_TRUE(size.empty() && crc.empty() && sum.empty() && boot.empty());
    } else {
      EXPECT_EQ(size, std::to_string(kJobs[static_cast<std::size_t>(index)].dataSize));
    }
    ExpectFigures(job.figures, jobs[index], "job " + JobText(job.job));
  }

  // The text and the page carry the same totals.
  const std::string text = ShiftReportText(report, set);
  EXPECT_NE(text.find(std::to_string(total.cycles) + " cycle(s)"), std::string::npos) << text;
  const std::string page = ShiftReportPage(report, set);
  EXPECT_NE(page.find("data-channel=\"total\"><td>Total</td><td></td><td></td>"
                      "<td data-figure=\"cycles\">" +
                      std::to_string(total.cycles) + "</td><td data-figure=\"ok\">" +
                      std::to_string(total.ok) + "</td>"),
            std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("http://", page.find("<body")), page.find("http://www.w3.org/2000/svg"));
}

ReportCase Case(std::string name, std::vector<RecordFile> files) {
  return {std::move(name), std::move(files), "", "", std::nullopt, std::nullopt};
}

std::vector<ReportCase> Cases() {
  std::vector<ReportCase> cases;
  cases.push_back(
      Case("OneDayOneJob", {FileOf("Production_2026-12-15.csv", Run(15, 6 * 3600, 120, 7, 4, 0))}));

  // Three days, the job changed on the second day, a unit started by the monitoring button
  // on the third (no job known).
  {
    std::vector<Chip> second = Run(16, 6 * 3600, 60, 11, 8, 0);
    for (const Chip& chip : Run(16, 12 * 3600, 90, 5, 8, 1)) second.push_back(chip);
    std::vector<Chip> third = Run(17, 22 * 3600, 40, 60, 3, 1);
    for (const Chip& chip : Run(17, 23 * 3600, 30, 9, 1, -1)) {
      third.push_back({chip.day, chip.second, 5, chip.result, -1});
    }
    cases.push_back(Case(
        "SeveralDaysSeveralJobs",
        {FileOf("Production_2026-12-15.csv", Run(15, 8 * 3600, 50, 13, 2, 0)),
         FileOf("Production_2026-12-16.csv", second), FileOf("Production_2026-12-17.csv", third)}));
    ReportCase ranged{"TimeRangeKeepsTheMiddleDay",
                      cases.back().files,
                      "2026-12-16T00:00:00+01:00",
                      "2026-12-16T23:59:59+01:00",
                      16,
                      16};
    cases.push_back(ranged);
  }

  // Damaged lines among good ones: too few fields, a channel out of range, a time that is
  // none, a result that is no number; a quoted unit name holding a line end is one line of
  // the record over two lines of the file, and a quote left open ends the file.
  {
    RecordFile file = FileOf("Production_2026-12-15.csv", Run(15, 9 * 3600, 30, 20, 3, 0));
    const Chip early{15, 9 * 3600 - 100, 1, 0x31, 0};
    const std::string good = LineOf(early);
    file.lines.insert(file.lines.begin() + 5,
                      {std::nullopt, "2026-12-15T09:10:00+01:00,1,sim1", false});
    file.lines.insert(
        file.lines.begin() + 9,
        {std::nullopt, "2026-12-15T09:11:00+01:00,9" + good.substr(good.find(",1,") + 2), false});
    file.lines.insert(file.lines.begin() + 12,
                      {std::nullopt, "yesterday" + good.substr(good.find(',')), false});
    std::string noNumber = good;
    noNumber.replace(noNumber.find(",49,"), 4, ",4x9,");
    file.lines.insert(file.lines.begin() + 14, {std::nullopt, noNumber, false});
    std::string twoLines = good;
    twoLines.replace(twoLines.find("Velmir200-MT V14"), 16, "\"Velmir200\r\nMT\"");
    file.lines.push_back({early, twoLines, true});
    file.lines.push_back({std::nullopt, "2026-12-15T10:00:00+01:00,2,sim2,\"open", false});
    ReportCase damaged = Case("DamagedLinesSkipped", {file});
    cases.push_back(damaged);
  }

  // A header with a column this program does not know: told, left out, the rest taken.
  {
    RecordFile file = FileOf("Production_2026-12-15.csv", {});
    file.header = std::string(record::ProductionRecordHeader()) + ",shift_lead";
    file.headerProblems = 1;
    for (const Chip& chip : Run(15, 7 * 3600, 25, 30, 2, 0)) {
      file.lines.push_back({chip, LineOf(chip) + ",Anna", true});
    }
    // A line of the old width no longer fits the header.
    file.lines.insert(file.lines.begin(), {std::nullopt, LineOf({15, 100, 1, 6, 0}), false});
    cases.push_back(Case("UnknownColumnLeftOut", {file}));
  }

  // A file begun by an earlier version, before columns were added at the end: its header and
  // its first lines have the first fifteen columns, the lines appended since carry today's.
  // Both are read.
  {
    auto firstFields = [](const std::string& text, int count) {
      // Commas inside a quoted field (a result text) do not end it.
      bool quoted = false;
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') quoted = !quoted;
        if (text[i] == ',' && !quoted && --count == 0) return text.substr(0, i);
      }
      return text;
    };
    RecordFile file = FileOf("Production_2026-12-15.csv", {});
    file.header = firstFields(std::string(record::ProductionRecordHeader()), 15);
    const std::vector<Chip> chips = Run(15, 6 * 3600, 20, 40, 2, 0);
    for (std::size_t i = 0; i < chips.size(); ++i) {
      const std::string line = LineOf(chips[i]);
      file.lines.push_back({chips[i], i < chips.size() / 2 ? firstFields(line, 15) : line, true});
    }
    cases.push_back(Case("OlderHeaderTodaysLines", {file}));
  }

  cases.push_back(Case("EmptyFileBesideAFullOne",
                       {FileOf("Production_2026-12-14.csv", {}),
                        FileOf("Production_2026-12-15.csv", Run(15, 10 * 3600, 17, 3, 1, 0))}));
  cases.back().files[0].empty = true;
  cases.push_back(Case("HeaderOnly", {FileOf("Production_2026-12-15.csv", {})}));
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Records, ShiftReportTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

void ExpectSameFigures(const Figures& a, const Figures& b, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(a.cycles, b.cycles);
  EXPECT_EQ(a.ok, b.ok);
  EXPECT_EQ(a.firstTime, b.firstTime);
  EXPECT_EQ(a.lastTime, b.lastTime);
  ASSERT_EQ(a.failures.size(), b.failures.size());
  for (std::size_t i = 0; i < a.failures.size(); ++i) {
    EXPECT_EQ(a.failures[i].code, b.failures[i].code);
    EXPECT_EQ(a.failures[i].count, b.failures[i].count);
    EXPECT_EQ(a.failures[i].text, b.failures[i].text);
  }
}

void ExpectSameReport(const ShiftReport& a, const ShiftReport& b) {
  ExpectSameFigures(a.total, b.total, "total");
  ASSERT_EQ(a.channels.size(), b.channels.size());
  for (std::size_t i = 0; i < a.channels.size(); ++i) {
    EXPECT_EQ(a.channels[i].channel, b.channels[i].channel);
    EXPECT_EQ(a.channels[i].unit, b.channels[i].unit);
    ExpectSameFigures(a.channels[i].figures, b.channels[i].figures, "channel");
  }
  ASSERT_EQ(a.jobs.size(), b.jobs.size());
  for (std::size_t i = 0; i < a.jobs.size(); ++i) {
    EXPECT_EQ(a.jobs[i].job, b.jobs[i].job);
    EXPECT_EQ(a.jobs[i].channels, b.jobs[i].channels);
    ExpectSameFigures(a.jobs[i].figures, b.jobs[i].figures, "job " + JobText(a.jobs[i].job));
  }
  EXPECT_EQ(a.periodSeconds, b.periodSeconds);
  ASSERT_EQ(a.periods.size(), b.periods.size());
  for (const auto& [channel, periods] : a.periods) {
    ASSERT_TRUE(b.periods.contains(channel)) << channel;
    const auto& other = b.periods.at(channel);
    ASSERT_EQ(periods.size(), other.size()) << channel;
    for (std::size_t i = 0; i < periods.size(); ++i) {
      EXPECT_EQ(periods[i].start, other[i].start) << channel << " " << i;
      EXPECT_EQ(periods[i].cycles, other[i].cycles) << channel << " " << i;
      EXPECT_EQ(periods[i].ok, other[i].ok) << channel << " " << i;
    }
  }
}

// The report tallied while the files are read (as velmir-cli and the window make it) equals
// the one made from every row read first, the time range included.
TEST_P(ShiftReportTest, TallyWhileReadingEqualsTheReportOfTheRows) {
  const ReportCase& c = GetParam();
  TempDir dir;
  for (const RecordFile& file : c.files) {
    std::string text;
    if (!file.empty) {
      text = file.header + "\r\n";
      for (const FileLine& l : file.lines)
        text += (l.raw.empty() ? LineOf(*l.chip) : l.raw) + "\r\n";
    }
    WriteFile(dir / file.name, text);
  }
  const auto from = c.from.empty() ? std::nullopt : record::IsoTimeToEpoch(c.from);
  const auto to = c.to.empty() ? std::nullopt : record::IsoTimeToEpoch(c.to, true);

  record::RecordSet all;
  for (const auto& file : record::ProductionRecordFiles(dir.path(), all)) {
    record::ReadProductionRecordFile(file, all);
  }
  record::KeepTimeRange(all, from, to);
  const ShiftReport ofRows = MakeShiftReport(all.rows);

  record::RecordSet streamed;
  ShiftReportBuilder builder(from, to);
  for (const auto& file : record::ProductionRecordFiles(dir.path(), streamed)) {
    if (record::RecordFileMayHold(file, from, to)) {
      record::ReadProductionRecordFile(file, streamed, builder);
    }
  }
  EXPECT_TRUE(streamed.rows.empty());
  ExpectSameReport(builder.Finish(), ofRows);
}

record::RecordRow RowAt(const std::string& time, int channel, std::string chip = "MT5725xx") {
  record::RecordRow row;
  row.time = time;
  row.epoch = *record::IsoTimeToEpoch(time);
  row.channel = channel;
  row.resultCode = 6;
  row.chip = std::move(chip);
  return row;
}

// Dates far apart (a clock set wrong) give a few periods of a long length, not one per week of
// the span: the charts stay small, the counts complete.
TEST(ShiftReportPeriods, StayFewWhateverTheDates) {
  const std::vector<record::RecordRow> rows = {RowAt("0001-01-01T00:00:00Z", 1),
                                               RowAt("2026-12-15T10:00:00+01:00", 2),
                                               RowAt("9999-12-31T23:59:59Z", 1)};
  const ShiftReport report = MakeShiftReport(rows);
  ASSERT_EQ(report.periods.size(), 3U);
  for (const auto& [channel, periods] : report.periods) {
    EXPECT_LE(periods.size(), 97U) << channel;
    long long cycles = 0;
    for (const PeriodCount& p : periods) cycles += p.cycles;
    EXPECT_EQ(cycles, channel == 0 ? 3 : channel == 1 ? 2 : 1) << channel;
    EXPECT_LE(periods.front().start, rows[0].epoch);
    EXPECT_GT(periods.back().start + report.periodSeconds, rows[2].epoch);
  }
  record::RecordSet set;
  EXPECT_LT(ShiftReportPage(report, set).size(), 100000U);
}

// Periods merged while the lines arrive add up to the periods of the whole span: lines out
// of time order, first a short span, then one that makes the periods longer.
TEST(ShiftReportPeriods, MergedPeriodsKeepEveryCount) {
  std::vector<record::RecordRow> rows;
  for (int minute = 0; minute < 50; ++minute) {
    rows.push_back(RowAt(
        "2026-12-15T10:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute) + ":30Z",
        minute % 3 + 1));
  }
  rows.push_back(RowAt("2026-12-18T08:00:00Z", 4));
  rows.push_back(RowAt("2026-12-14T23:59:59Z", 1));
  const ShiftReport report = MakeShiftReport(rows);
  EXPECT_EQ(report.periodSeconds, 3600);
  const auto& all = report.periods.at(0);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front().start, *record::IsoTimeToEpoch("2026-12-14T23:00:00Z"));
  EXPECT_EQ(all.front().cycles, 1);
  const long long tenOClock = *record::IsoTimeToEpoch("2026-12-15T10:00:00Z");
  const auto at = static_cast<std::size_t>((tenOClock - all.front().start) / 3600);
  EXPECT_EQ(all[at].cycles, 50);
  EXPECT_EQ(report.periods.at(2)[at].cycles, 17);
  EXPECT_EQ(all.back().cycles, 1);
  EXPECT_EQ(report.periods.at(4).back().cycles, 1);
}

// Jobs that take turns are each one job, in the order of their first line.
TEST(ShiftReportJobs, JobsTakingTurnsAreCountedEach) {
  std::vector<record::RecordRow> rows;
  for (int i = 0; i < 30; ++i) {
    rows.push_back(RowAt("2026-12-15T10:00:00Z", i % 2 + 1, "chip" + std::to_string(i % 3)));
  }
  const ShiftReport report = MakeShiftReport(rows);
  ASSERT_EQ(report.jobs.size(), 3U);
  for (std::size_t j = 0; j < 3; ++j) {
    EXPECT_EQ(std::get<0>(report.jobs[j].job), "chip" + std::to_string(j));
    EXPECT_EQ(report.jobs[j].figures.cycles, 10);
    EXPECT_EQ(report.jobs[j].channels, (std::vector<int>{1, 2}));
  }
}

struct TimeCase {
  std::string text;
  bool rangeEnd;
  std::optional<long long> epoch;
};

class IsoTimeTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(IsoTimeTest, ReadsTheRecordsTimesAndTheLimitsOfARange) {
  EXPECT_EQ(record::IsoTimeToEpoch(GetParam().text, GetParam().rangeEnd), GetParam().epoch);
}

// 2000-03-01T00:00:00Z is 951868800 (after a leap day of a century year).
INSTANTIATE_TEST_SUITE_P(Times, IsoTimeTest,
                         ::testing::Values(TimeCase{"1970-01-01T00:00:00Z", false, 0},
                                           TimeCase{"2000-03-01T00:00:00Z", false, 951868800},
                                           TimeCase{"2000-03-01T01:30:00+01:30", false, 951868800},
                                           TimeCase{"2000-02-29T23:00:00-01:00", false, 951868800},
                                           TimeCase{"2000-03-01 00:00:00.250Z", false, 951868800},
                                           TimeCase{"2000-03-01T00:00Z", true, 951868859},
                                           TimeCase{"2000-03-01Z", true, 951868800 + 86399},
                                           TimeCase{"2000-03-01T00:00:00+0100", false,
                                                    std::nullopt},
                                           TimeCase{"2000-13-01T00:00:00Z", false, std::nullopt},
                                           TimeCase{"yesterday", false, std::nullopt},
                                           TimeCase{"", false, std::nullopt}));

TEST(IsoTimeLocalTest, ADateAloneCoversTheWholeLocalDay) {
  const auto start = record::IsoTimeToEpoch("2026-12-15");
  const auto end = record::IsoTimeToEpoch("2026-12-15", true);
  ASSERT_TRUE(start && end);
  EXPECT_EQ(*end - *start, 86399);
  EXPECT_EQ(record::IsoTimeToEpoch("2026-12-15T00:00:00"), start);
}

}  // namespace
}  // namespace velmir::gang::testing

namespace velmir::gang::testing {
namespace {

// Lines of a released job carry its name and job_id; the report gives each released job one
// group (named by its name and short id) and groups the jobs typed by hand by their five
// fields, and a file written before those columns still reads, its lines as typed by hand.
TEST(ShiftReportOfJobs, ReleasedJobsAreGroupedByTheirIdAndNamed) {
  TempDir dir;
  const auto entry = [](int channel, const char* jobName, const char* jobId, std::uint16_t crc) {
    record::ProductionEntry e;
    e.isoTime = "2026-12-15T10:00:0" + std::to_string(channel) + "+01:00";
    e.channel = channel;
    e.port = "sim" + std::to_string(channel);
    e.resultCode = 6;
    e.resultText = "Successed!";
    record::JobFingerprint job{"MT5725xx", 16000, crc, 0x1111, 0x2222};
    job.jobName = jobName;
    job.jobId = jobId;
    e.job = job;
    return e;
  };
  const std::string idA(64, 'a');
  std::string text = std::string(record::ProductionRecordHeader()) + "\r\n";
  // Job A twice: its lines differ in a checksum (another image bytes would change the id; the
  // report trusts the id) and still make one group.
  text += record::ProductionRecordLine(entry(1, "Board A", idA.c_str(), 0x0001)) + "\r\n";
  text += record::ProductionRecordLine(entry(2, "Board A", idA.c_str(), 0x0002)) + "\r\n";
  text += record::ProductionRecordLine(entry(3, "", "", 0x0001)) + "\r\n";
  WriteFile(dir / "Production_2026-12-15.csv", text);
  // An older file: the header and lines without the two columns.
  std::string header(record::ProductionRecordHeader());
  std::string line = record::ProductionRecordLine(entry(4, "", "", 0x0001));
  header.resize(header.rfind(",job_name"));
  line.resize(line.size() - 2);  // the two empty fields' commas
  WriteFile(dir / "Production_2026-12-14.csv", header + "\r\n" + line + "\r\n");

  record::RecordSet set;
  for (const auto& file : record::ProductionRecordFiles(dir.path(), set)) {
    record::ReadProductionRecordFile(file, set);
  }
  ASSERT_TRUE(set.problems.empty()) << set.problems.front().what;
  ASSERT_EQ(set.rows.size(), 4u);
  const ShiftReport report = MakeShiftReport(set.rows);
  ASSERT_EQ(report.jobs.size(), 2u);
  const auto released = std::find_if(report.jobs.begin(), report.jobs.end(),
                                     [&](const JobFigures& j) { return j.jobId == idA; });
  ASSERT_NE(released, report.jobs.end());
  EXPECT_EQ(released->jobName, "Board A");
  EXPECT_EQ(released->figures.cycles, 2);
  EXPECT_EQ(released->channels, (std::vector<int>{1, 2}));
  const auto typed = std::find_if(report.jobs.begin(), report.jobs.end(),
                                  [](const JobFigures& j) { return j.jobId.empty(); });
  ASSERT_NE(typed, report.jobs.end());
  EXPECT_EQ(typed->figures.cycles, 2);  // the old file's line and channel 3's
  EXPECT_NE(ShiftReportText(report, set).find("\"Board A\" aaaaaaaa (MT5725xx"), std::string::npos)
      << ShiftReportText(report, set);
}

}  // namespace
}  // namespace velmir::gang::testing
