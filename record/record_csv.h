// The production record's CSV (RFC 4180, see production_record.h): a field as the writer
// quotes it, and the text read back record by record (the shift report and the central
// store's sender both read it here).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmir::record {

// Appends field to line, after a comma unless line is empty; quoted when it holds a comma, a
// quote or a line end (quotes doubled).
inline void AppendCsvField(std::string& line, std::string_view field) {
  if (!line.empty()) line.push_back(',');
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    line.append(field);
    return;
  }
  line.push_back('"');
  for (char c : field) {
    if (c == '"') line.push_back('"');
    line.push_back(c);
  }
  line.push_back('"');
}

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

// What must follow text (a record file that does not end with CR LF: torn by a writer that
// stopped mid-line) so that the next line starts a record of its own: CR LF, only LF after a
// lone CR, and a closing quote first when the last record left one open (also when a line end
// follows it: inside quotes it is part of the field). "" when text ends with a line end
// outside quotes, or is empty. line gets the line the torn record starts on.
inline std::string CsvTailEnding(std::string_view text, int& line) {
  line = 0;
  if (text.empty()) return {};
  CsvReader reader(text);
  CsvRecord record;
  bool damaged = false;
  bool open = false;
  while (reader.Next(record, damaged)) {
    line = record.line;
    open = damaged;
  }
  if (open) return "\"\r\n";
  if (text.back() == '\n') return {};
  return text.back() == '\r' ? "\n" : "\r\n";
}

}  // namespace velmir::record
