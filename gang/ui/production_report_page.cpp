/*
 * Turns one run's production records into an HTML page: the record files stream through a report
 * builder, and the finished report is written to the target file.
 */
#include "gang/ui/production_report_page.h"

#include "files/safe_file.h"
#include "gang/production/production_report.h"
#include "gang/production/shift_report_page.h"

namespace velmir::gang::ui {

QList<FileFilter> ReportSaveFilters() {
  return {{QStringLiteral("Web Pages(*.html)"), {"*.html", "*.Html", "*.HTML", "*.htm"}}};
}

RunReportResult WriteRunReportPage(const std::filesystem::path& folder, long long sinceEpoch,
                                   const std::filesystem::path& target) {
  record::RecordSet set;
  ShiftReportBuilder builder(sinceEpoch, std::nullopt);
  for (const auto& file : record::ProductionRecordFiles(folder, set)) {
    // A file that cannot hold a line from sinceEpoch on is skipped unread; nullopt leaves the end
    // of the span open.
    if (record::RecordFileMayHold(file, sinceEpoch, std::nullopt)) {
      record::ReadProductionRecordFile(file, set, builder);
    }
  }
  const ShiftReport report = builder.Finish();
  RunReportResult result;
  result.cycles = report.total.cycles;
  result.problems = static_cast<int>(set.ProblemCount());
  result.error = files::WriteWholeFile(target, ShiftReportPage(report, set));
  return result;
}

}  // namespace velmir::gang::ui
