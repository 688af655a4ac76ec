/*
 * Builds a shift report in three stages: the two time limits are parsed, the rows are fed to one
 * ShiftReportBuilder, and the finished report is printed as text and, if asked, written as a page.
 * Rows come either from the database or from record files, never from both. One RecordSet
 * accompanies both sources and collects the problems met on the way, which are told before the
 * report is printed.
 */
#include "cli/report_command.h"

#include <optional>
#include <string>

#include "cli/console.h"
#include "cli/exit_codes.h"
#include "files/safe_file.h"
#include "gang/production/production_report.h"
#include "gang/production/shift_report_page.h"
#include "gang/production/shift_report_text.h"
#include "store/db_report.h"

namespace velmir::cli {
namespace {

// An empty text returns true and leaves limit unset, so an option that was not given is no error.
// Only a text that IsoTimeToEpoch cannot read returns false, after the reason is told.
bool ParseLimit(const char* option, const std::string& text, bool rangeEnd,
                std::optional<long long>& limit, std::FILE* err) {
  if (text.empty()) return true;
  limit = record::IsoTimeToEpoch(text, rangeEnd);
  if (limit) return true;
  TellError(err, "option " + std::string(option) + ": '" + text +
                     "' is no time (2026-12-15, 2026-12-15T06:00, 2026-12-15T06:00:00+01:00)");
  std::fputs("Try 'velmir-cli --help' for more information.\n", err);
  return false;
}

}  // namespace

int RunReport(const CliOptions& options, std::FILE* out, std::FILE* err) {
  std::optional<long long> from, to;
  // The || stops at the first bad limit: with both wrong, only --from is told.
  if (!ParseLimit("--from", options.from, false, from, err) ||
      !ParseLimit("--to", options.to, true, to, err)) {
    return kExitUsage;
  }
  record::RecordSet set;
  // The lines are tallied as they are read: the report's memory does not grow with the files.
  gang::ShiftReportBuilder builder(from, to);
  std::size_t passedOver = 0;  // files whose day lies outside the range
  std::vector<std::filesystem::path> files = options.reportFiles;
  if (options.dbGiven) {
    // Every station's records, from the central store.
    if (!files.empty()) {
      TellError(err, "report takes record files or --db, not both");
      return kExitUsage;
    }
    if (const std::string error = store::ReadStoredRecords(options.db, set); !error.empty()) {
      TellError(err, error);
      return kExitPrecondition;
    }
    for (const record::RecordRow& row : set.rows) {
      builder.Row(record::ViewOf(row));
    }
    // The builder must be finished with a row when Row() returns, since the rows are destroyed
    // here and Finish() runs later. The problems in set stay for the output below.
    set.rows.clear();
  } else if (files.empty()) {
    files = record::ProductionRecordFiles(options.workdir, set);
    // No files but some problems is let through, so that the problems are told below before the
    // run ends with the same status.
    if (files.empty() && set.problems.empty()) {
      TellError(err, "no production record (Production_*.csv) in " + options.workdir.string());
      return kExitPrecondition;
    }
    // The writer's files hold one day each: those outside the range need not be read.
    passedOver = std::erase_if(files, [&](const std::filesystem::path& file) {
      return !record::RecordFileMayHold(file, from, to);
    });
  }
  // With --db the list is empty and nothing is read here. Files named on the command line arrive
  // unfiltered, as only the work folder's own list is thinned by day.
  for (const auto& file : files) record::ReadProductionRecordFile(file, set, builder);
  for (const record::RecordProblem& problem : set.problems) {
    TellError(err, problem.file +
                       (problem.line > 0 ? ":" + std::to_string(problem.line) : std::string()) +
                       ": " + problem.what);
  }
  if (set.problemsLeftOut > 0) {
    TellError(err, "and " + std::to_string(set.problemsLeftOut) + " more problems not shown");
  }
  // A range that excludes every file is no failure: with 3 files found and all 3 passed over,
  // filesRead is 0 but passedOver is 3, so a report without rows is still printed.
  if (set.filesRead == 0 && passedOver == 0) {
    TellError(err, "no production record could be read");
    return kExitPrecondition;
  }
  const gang::ShiftReport report = builder.Finish();
  // Unit names, result texts and times are whatever the record files hold.
  const std::string text = TerminalLines(gang::ShiftReportText(report, set));
  std::fwrite(text.data(), 1, text.size(), out);
  // Flushed before the page is tried, so a page that fails leaves the text report already
  // delivered.
  std::fflush(out);
  if (!options.html.empty()) {
    const std::string error =
        files::WriteWholeFile(options.html, gang::ShiftReportPage(report, set));
    if (!error.empty()) {
      TellError(err, "report page not written: " + error);
      return kExitFileError;
    }
  }
  return kExitSuccess;
}

}  // namespace velmir::cli
