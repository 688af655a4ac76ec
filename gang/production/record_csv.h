// The production record's CSV (RFC 4180, see production_record.h) read back record by record:
// the shift report and the central store's sender both read it here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmir::gang {

// One CSV record and the line it starts on.
struct CsvRecord {
  std::vector<std::string> fields;
  int line = 0;
  bool ended = false;  // ended by a line end
};

// Splits text into records. A quote left open runs to the end of the text: that record is
// returned with damaged set. A record ended by its line end has ended set; the last record of
// a text that stops without one has not (a reader that follows a growing file leaves it for
// later). Offset() is where the next record starts.
class CsvReader {
 public:
  explicit CsvReader(std::string_view text) : text_(text) {}

  bool Next(CsvRecord& record, bool& damaged) {
    damaged = false;
    record.fields.clear();
    record.ended = false;
    // Blank lines carry no record.
    while (at_ < text_.size() && (text_[at_] == '\r' || text_[at_] == '\n')) SkipLineEnd();
    if (at_ >= text_.size()) return false;
    record.line = line_;
    std::string field;
    bool quoted = false;
    while (true) {
      if (at_ >= text_.size()) {
        damaged = quoted;
        record.fields.push_back(std::move(field));
        return true;
      }
      const char c = text_[at_];
      if (quoted) {
        if (c == '"') {
          if (at_ + 1 < text_.size() && text_[at_ + 1] == '"') {
            field.push_back('"');
            at_ += 2;
          } else {
            quoted = false;
            ++at_;
          }
        } else {
          if (c == '\n') ++line_;
          field.push_back(c);
          ++at_;
        }
        continue;
      }
      if (c == '"') {
        // A quote inside an unquoted field is kept as written: the line is judged by its fields.
        if (field.empty()) {
          quoted = true;
        } else {
          field.push_back(c);
        }
        ++at_;
      } else if (c == ',') {
        record.fields.push_back(std::move(field));
        field.clear();
        ++at_;
      } else if (c == '\r' || c == '\n') {
        SkipLineEnd();
        record.fields.push_back(std::move(field));
        record.ended = true;
        return true;
      } else {
        field.push_back(c);
        ++at_;
      }
    }
  }

  std::size_t Offset() const { return at_; }

 private:
  void SkipLineEnd() {
    if (text_[at_] == '\r' && at_ + 1 < text_.size() && text_[at_ + 1] == '\n') ++at_;
    ++at_;
    ++line_;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  int line_ = 1;
};

}  // namespace velmir::gang
