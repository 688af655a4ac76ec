// Keeps what the routines say, in order: "line: ...", "empty", "box: ...".
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "gang/shell/reporter.h"

namespace velmir::gang {

class RecordingReporter : public Reporter {
 public:
  // Each call appends one event with its own prefix, so a test can check what was said and in
  // which order.
  void InfoLine(std::string_view text) override { events.push_back("line: " + std::string(text)); }
  void EmptyLine() override { events.push_back("empty"); }
  void MessageBox(std::string_view text) override { events.push_back("box: " + std::string(text)); }

  // Compares whole events, so the prefix belongs in the argument.
  bool Has(const std::string& event) const {
    return std::find(events.begin(), events.end(), event) != events.end();
  }
  std::vector<std::string> Boxes() const {
    std::vector<std::string> boxes;
    for (const auto& e : events) {
      // A search from position 0 matches only at the front, and substr(5) drops the prefix: "box:
      // Stop" gives "Stop".
      if (e.rfind("box: ", 0) == 0) boxes.push_back(e.substr(5));
    }
    return boxes;
  }

  std::vector<std::string> events;
};

}  // namespace velmir::gang
