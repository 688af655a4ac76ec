// The run log: the information pane, written to a file when the main window closes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "gang/shell.h"

namespace velmir::gang {

// A pane with fewer lines holds little more than the start-up and is not logged under an
// automatic name.
inline constexpr std::size_t kRunLogMinLines = 7;

// "MTx_<date>_<time>.log" with every '-', '/' and ':' made '_'.
std::string AutoLogFileName(const DateTimeTexts& now);

// Creates or replaces path with every line ended by CR LF, through the safe writer: a failed
// write leaves the earlier file as it was. Returns "" or what failed, with the system's reason.
std::string WriteLogLines(const std::filesystem::path& path, const std::vector<std::string>& lines);

}  // namespace velmir::gang
