/*
 * Writes the information pane's lines to a log file and tells the caller how closing should go on.
 * WriteRunLog picks the path and mode from the settings; WriteLogLines and AppendLogLines both end
 * in WritePane, which encodes the lines and commits the file. An error travels up as text, the
 * empty string meaning success, and WriteRunLog turns it into a message box and an outcome.
 */
#include "gang/production/run_log.h"

#include <algorithm>

#include "files/safe_file.h"

namespace velmir::gang {
namespace {

// A '/' left in the date would be taken as a folder separator in the path; 2024/05/17 becomes
// 2024_05_17.
std::string FileNamePart(std::string_view text) {
  std::string part(text);
  std::replace_if(
      part.begin(), part.end(), [](char c) { return c == '-' || c == '/' || c == ':'; }, '_');
  return part;
}

bool WriteLine(files::SafeFile& file, TextEncoder& encoder, std::string_view line) {
  return file.Write(encoder.Encode(line)) && file.Write("\r\n");
}

std::string WritePane(const std::filesystem::path& path, const Pane& pane, files::WriteMode mode,
                      const std::string& codeset) {
  TextEncoder encoder(codeset);
  files::SafeFile file;
  if (!file.Open(path, mode)) return file.Error();
  bool ok = !file.Created() || WriteLine(file, encoder, kAppendLogHeader);
  // ForEachLine is not stopped early: after the first failed write ok stays false and the
  // remaining lines are skipped, so Commit is not reached.
  pane.ForEachLine([&](std::string_view line) { ok = ok && WriteLine(file, encoder, line); });
  if (!ok || !file.Commit()) return file.Error();
  return {};
}

}  // namespace

std::string AutoLogFileName(const DateTimeTexts& now) {
  return "MTx_" + FileNamePart(now.date) + "_" + FileNamePart(now.time) + ".log";
}

std::string WriteLogLines(const std::filesystem::path& path, const Pane& pane,
                          const std::string& codeset) {
  return WritePane(path, pane, files::WriteMode::kReplace, codeset);
}

std::string AppendLogLines(const std::filesystem::path& path, const Pane& pane,
                           const std::string& codeset) {
  return WritePane(path, pane, files::WriteMode::kAppend, codeset);
}

RunLogOutcome WriteRunLog(const LogSettings& settings, const Pane& pane,
                          const std::string& startDir, Shell& shell, std::string* failedPath) {
  if (!settings.LogEnabled) return RunLogOutcome::kDone;
  if (settings.AutoLogName) {
    // Seven lines are enough to be logged, six are not; a file named by the operator has no such
    // minimum.
    if (pane.LineCount() < kRunLogMinLines) return RunLogOutcome::kDone;
    const std::filesystem::path path =
        std::filesystem::path(startDir) / AutoLogFileName(shell.DateTimeNow());
    const std::string error = WriteLogLines(path, pane);
    if (error.empty()) return RunLogOutcome::kDone;
    if (failedPath) *failedPath = path.string();
    shell.ShowMessageBox(BoxKind::kPlain, "Write Log File error!\n" + error);
    return RunLogOutcome::kAutoFailed;
  }
  // A name without a folder is relative to the current folder at the time of closing.
  if (settings.LogFileName.empty()) return RunLogOutcome::kDone;
  const std::filesystem::path path(settings.LogFileName);
  // Every mode but append replaces the file, kLogModeNew included.
  const std::string error = settings.LogFileMode == kLogModeAppend ? AppendLogLines(path, pane)
                                                                   : WriteLogLines(path, pane);
  if (error.empty()) return RunLogOutcome::kDone;
  if (failedPath) *failedPath = path.string();
  shell.ShowMessageBox(BoxKind::kError, error);
  return RunLogOutcome::kUserFailed;
}

}  // namespace velmir::gang
