#include "gang/run_log.h"

#include <algorithm>
#include <fstream>

namespace velmir::gang {
namespace {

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

bool WriteLogLines(const std::filesystem::path& path, const std::vector<std::string>& lines) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return false;
  for (const std::string& line : lines) {
    file.write(line.data(), static_cast<std::streamsize>(line.size()));
    file.write("\r\n", 2);
  }
  file.close();
  return !file.fail();
}

}  // namespace velmir::gang
