#include "cli/report_command.h"

#include <optional>
#include <string>

#include "cli/exit_codes.h"
#include "files/safe_file.h"
#include "gang/production/production_report.h"
#include "gang/production/shift_report_page.h"
#include "gang/production/shift_report_text.h"
#include "store/db_report.h"

namespace velmir::cli {
namespace {

bool ParseLimit(const char* option, const std::string& text, bool rangeEnd,
                std::optional<long long>& limit, std::FILE* err) {
  if (text.empty()) return true;
  limit = record::IsoTimeToEpoch(text, rangeEnd);
  if (limit) return true;
  std::fprintf(err,
               "velmir-cli: option %s: '%s' is no time (2026-12-15, 2026-12-15T06:00, "
               "2026-12-15T06:00:00+01:00)\nTry 'velmir-cli --help' for more information.\n",
               option, text.c_str());
  return false;
}

}  // namespace

int RunReport(const CliOptions& options, std::FILE* out, std::FILE* err) {
  std::optional<long long> from, to;
  if (!ParseLimit("--from", options.from, false, from, err) ||
      !ParseLimit("--to", options.to, true, to, err)) {
    return kExitUsage;
  }
  record::RecordSet set;
  std::vector<std::filesystem::path> files = options.reportFiles;
  if (options.dbGiven) {
    // Every station's records, from the central store.
    if (!files.empty()) {
      std::fprintf(err, "velmir-cli: report takes record files or --db, not both\n");
      return kExitUsage;
    }
    if (const std::string error = store::ReadStoredRecords(options.db, set); !error.empty()) {
      std::fprintf(err, "velmir-cli: %s\n", error.c_str());
      return kExitPrecondition;
    }
  } else if (files.empty()) {
    files = record::ProductionRecordFiles(options.workdir, set);
    if (files.empty() && set.problems.empty()) {
      std::fprintf(err, "velmir-cli: no production record (Production_*.csv) in %s\n",
                   options.workdir.c_str());
      return kExitPrecondition;
    }
  }
  for (const auto& file : files) record::ReadProductionRecordFile(file, set);
  for (const record::RecordProblem& problem : set.problems) {
    std::fprintf(err, "velmir-cli: %s%s: %s\n", problem.file.c_str(),
                 problem.line > 0 ? (":" + std::to_string(problem.line)).c_str() : "",
                 problem.what.c_str());
  }
  if (set.filesRead == 0) {
    std::fprintf(err, "velmir-cli: no production record could be read\n");
    return kExitPrecondition;
  }
  record::KeepTimeRange(set, from, to);
  const gang::ShiftReport report = gang::MakeShiftReport(set.rows);
  std::fputs(gang::ShiftReportText(report, set).c_str(), out);
  std::fflush(out);
  if (!options.html.empty()) {
    const std::string error =
        files::WriteWholeFile(options.html, gang::ShiftReportPage(report, set));
    if (!error.empty()) {
      std::fprintf(err, "velmir-cli: report page not written: %s\n", error.c_str());
      return kExitFileError;
    }
  }
  return kExitSuccess;
}

}  // namespace velmir::cli
