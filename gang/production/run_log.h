// The run log and the saved pane: the information pane's lines written to a file, each
// ended by CR LF, in the system's character set (gang/text_encoding.h).
//
// Every file goes through the safe writer: a new or replaced file appears whole or not at
// all, and an appended file gets its lines added and flushed, or is cut back to what it was,
// so a failed write never destroys an earlier log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "gang/production/text_encoding.h"
#include "gang/shell/pane.h"
#include "gang/shell/shell.h"

namespace velmir::gang {

// A pane with fewer lines holds little more than the start-up and is not logged under an
// automatic name.
inline constexpr std::size_t kRunLogMinLines = 7;

// The first line of a log file that the append mode creates.
inline constexpr const char* kAppendLogHeader = "Tarnex Log File!";

// LogFileMode: how a file named by the operator is written.
inline constexpr std::uint8_t kLogModeNew = 0;
inline constexpr std::uint8_t kLogModeOverwrite = 1;
inline constexpr std::uint8_t kLogModeAppend = 2;

// What the log settings dialog holds when the main window closes. The start values are
// its controls' own.
struct LogSettings {
  bool LogEnabled = true;
  bool AutoLogName = true;
  std::uint8_t LogFileMode = kLogModeNew;
  std::string LogFileName = "MTx_2019xx.log";
};

// "MTx_<date>_<time>.log" with every '-', '/' and ':' made '_'.
std::string AutoLogFileName(const DateTimeTexts& now);

// Creates or replaces path with the pane's lines. Returns "" or what failed, with the
// system's reason.
std::string WriteLogLines(const std::filesystem::path& path, const Pane& pane,
                          const std::string& codeset = SystemCodeset());

// Appends the pane's lines to path; a file that does not exist yet is created with the
// header line first. Returns "" or what failed, with the system's reason.
std::string AppendLogLines(const std::filesystem::path& path, const Pane& pane,
                           const std::string& codeset = SystemCodeset());

// The outcome of writing the run log while the main window closes.
enum class RunLogOutcome {
  kDone,        // written, or nothing to write
  kAutoFailed,  // the automatic name failed: the box is shown, closing goes on
  kUserFailed,  // the operator's file failed: the box is shown, the window stays open
};

// Writes the run log as settings say (startDir and now make the automatic name), and shows
// its failure: "Write Log File error!" for the automatic name, an error box with the file
// and the system's reason for the operator's file. failedPath, when given, gets the file that
// failed.
RunLogOutcome WriteRunLog(const LogSettings& settings, const Pane& pane,
                          const std::string& startDir, Shell& shell,
                          std::string* failedPath = nullptr);

}  // namespace velmir::gang
