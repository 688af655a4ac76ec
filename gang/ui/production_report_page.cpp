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
  for (const auto& file : record::ProductionRecordFiles(folder, set))
    record::ReadProductionRecordFile(file, set);
  record::KeepTimeRange(set, sinceEpoch, std::nullopt);
  const ShiftReport report = MakeShiftReport(set.rows);
  RunReportResult result;
  result.cycles = report.total.cycles;
  result.problems = static_cast<int>(set.problems.size());
  result.error = files::WriteWholeFile(target, ShiftReportPage(report, set));
  return result;
}

}  // namespace velmir::gang::ui
