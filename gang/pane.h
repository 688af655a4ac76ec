// The information pane: every line the gang programmer reports, in order, as the run log
// will hold them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gang/shell.h"

namespace velmir::gang {

// "> " + dateTime + " " + text.
std::string InfoLineText(std::string_view dateTime, std::string_view text);
// "> " + dateTime + " Device N : " + text.
std::string DeviceLineText(std::string_view dateTime, int device, std::string_view text);

class Pane {
 public:
  explicit Pane(Shell& shell) : shell_(shell) {}

  void AddInfoLine(std::string_view text);
  void AddDeviceLine(int device, std::string_view text);
  void AddEmptyLine();
  void Clear();

  const std::vector<std::string>& Lines() const { return lines_; }
  std::size_t LineCount() const { return lines_.size(); }
  // Calls f(std::string_view) for every line, first to last.
  template <typename F>
  void ForEachLine(F&& f) const {
    for (const std::string& line : lines_) f(std::string_view(line));
  }

 private:
  void Append(std::string line);

  Shell& shell_;
  std::vector<std::string> lines_;
};

}  // namespace velmir::gang
