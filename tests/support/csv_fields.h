// The fields of one production-record line, read as the record writes them: a field holding a
// comma, a quote or a line end is quoted, with its quotes doubled. The tests' own reader, so that
// a check of the record does not go through the product's.
#pragma once

#include <string>
#include <vector>

namespace velmir::test {

inline std::vector<std::string> CsvFields(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back().push_back('"');
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back().push_back(c);
    }
  }
  return fields;
}

}  // namespace velmir::test
