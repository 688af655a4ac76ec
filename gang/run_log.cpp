/*
 * Builds a log file name from a date and a time, and writes lines to a file that is committed only
 * once all of them are written.
 */
#include "gang/run_log.h"

#include <algorithm>

#include "files/safe_file.h"

namespace velmir::gang {
namespace {

// A '/' left in the date would split the name into folders. "2031/05/06" becomes "2031_05_06".
std::string FileNamePart(std::string_view text) {
  std::string part(text);
  std::replace_if(
      part.begin(), part.end(), [](char c) { return c == '-' || c == '/' || c == ':'; }, '_');
  return part;
}

}  // namespace

std::string AutoLogFileName(const DateTimeTexts& now) {
  return "MTx_" + FileNamePart(now.date) + "_" + FileNamePart(now.time) + ".log";
}

std::string WriteLogLines(const std::filesystem::path& path,
                          const std::vector<std::string>& lines) {
  files::SafeFile file;
  if (!file.Open(path)) return file.Error();
  for (const std::string& line : lines) {
    if (!file.Write(line) || !file.Write("\r\n")) return file.Error();
  }
  if (!file.Commit()) return file.Error();
  return {};
}

}  // namespace velmir::gang
