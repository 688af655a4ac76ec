// "Production Report...": the shift report's page for this run's records, written where the
// operator chose and opened in the desktop's browser.
#pragma once

#include <QList>
#include <filesystem>
#include <string>

#include "gang/ui/file_dialogs.h"

namespace velmir::gang::ui {

// HTML pages; the default suffix is kReportSuffix.
QList<FileFilter> ReportSaveFilters();
inline constexpr const char* kReportSuffix = "html";

struct RunReportResult {
  std::string error;     // "" when the page was written, else what failed with the reason
  long long cycles = 0;  // the cycles the page counts
  int problems = 0;      // damaged lines and unreadable files, listed on the page
};

// Reads the production records (Production_*.csv) in folder, keeps the lines from sinceEpoch
// (seconds since 1970) on, and writes the page to target through the safe writer.
RunReportResult WriteRunReportPage(const std::filesystem::path& folder, long long sinceEpoch,
                                   const std::filesystem::path& target);

}  // namespace velmir::gang::ui
