// The information pane's lines in the forms tests compare most easily.
#pragma once

#include <string>
#include <vector>

#include "gang/shell/pane.h"

namespace velmir::gang {

inline std::vector<std::string> AllLines(const LineStore& lines) {
  std::vector<std::string> all;
  all.reserve(lines.LineCount());
  lines.ForEachLine([&all](std::string_view line) { all.emplace_back(line); });
  return all;
}

// The newest line; "" when there is none.
inline std::string LastLine(const LineStore& lines) {
  return lines.LineCount() == 0 ? std::string() : std::string(lines.Line(lines.LineCount() - 1));
}

}  // namespace velmir::gang
