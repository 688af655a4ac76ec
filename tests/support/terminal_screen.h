// A small terminal for tests: it takes what a program wrote to a terminal and keeps the
// screen it leaves behind, as a terminal of the given width would show it (lines that
// scrolled off the top are kept too). It knows what a line-oriented program may send:
// printable text, CR, LF, BS, and the CSI sequences that move the cursor up, down, left and
// right and erase the line or the rest of the screen; anything else is counted as unknown.
// A character in the last column leaves the cursor waiting to wrap, as xterm does.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmir::test {

class TerminalScreen {
 public:
  explicit TerminalScreen(int columns) : columns_(columns) { rows_.emplace_back(); }

  // Bytes as the terminal receives them from a pseudo-terminal's master.
  void Feed(std::string_view bytes) {
    for (const char c : bytes) Take(static_cast<unsigned char>(c));
  }

  // Bytes as a program writes them: the terminal's line discipline turns each LF into
  // CR LF on the way (ONLCR), as it does by default.
  void FeedWritten(std::string_view bytes) {
    for (const char c : bytes) {
      if (c == '\n') Take('\r');
      Take(static_cast<unsigned char>(c));
    }
  }

  // The lines as shown, each screen row's text without trailing blanks; a line that the
  // terminal wrapped is one entry, its rows joined. Trailing empty lines are dropped.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    bool continued = false;
    for (const Row& row : rows_) {
      std::string text(row.cells.begin(), row.cells.end());
      // A wrapped row is full: its last blank belongs to the text.
      if (!row.wrapped) text.erase(text.find_last_not_of(' ') + 1);
      if (continued) {
        lines.back() += text;
      } else {
        lines.push_back(text);
      }
      continued = row.wrapped;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }

  // Rows that the terminal wrapped because a text was wider than the screen.
  int Wraps() const {
    return static_cast<int>(
        std::count_if(rows_.begin(), rows_.end(), [](const Row& row) { return row.wrapped; }));
  }
  int UnknownSequences() const { return unknown_; }

 private:
  struct Row {
    std::string cells;
    bool wrapped = false;  // the next row continues this one
  };

  void Take(unsigned char c) {
    switch (state_) {
      case State::kText:
        break;
      case State::kEscape:
        if (c == '[') {
          state_ = State::kCsi;
          parameter_.clear();
        } else {
          ++unknown_;
          state_ = State::kText;
        }
        return;
      case State::kCsi:
        if ((c >= '0' && c <= '9') || c == ';' || c == '?') {
          parameter_ += static_cast<char>(c);
        } else {
          Csi(c);
          state_ = State::kText;
        }
        return;
    }
    if (c == 0x1B) {
      state_ = State::kEscape;
    } else if (c == '\r') {
      column_ = 0;
      pendingWrap_ = false;
    } else if (c == '\n') {
      Down(1, true);
      pendingWrap_ = false;
    } else if (c == '\b') {
      column_ = std::max(0, column_ - 1);
      pendingWrap_ = false;
    } else if (c >= 0x20 && c != 0x7F) {
      // One cell per character, shown as '?' when it is not ASCII: a UTF-8 continuation
      // byte takes none.
      if ((c & 0xC0) == 0x80) return;
      if (c >= 0x80) c = '?';
      if (pendingWrap_) {
        rows_[row_].wrapped = true;
        Down(1, true);
        column_ = 0;
        pendingWrap_ = false;
      }
      Cell(column_) = static_cast<char>(c);
      if (column_ + 1 == columns_) {
        pendingWrap_ = true;
      } else {
        ++column_;
      }
    }
  }

  char& Cell(int column) {
    std::string& cells = rows_[row_].cells;
    if (static_cast<int>(cells.size()) <= column) {
      cells.resize(static_cast<std::size_t>(column) + 1, ' ');
    }
    return cells[static_cast<std::size_t>(column)];
  }

  void Down(int n, bool scroll) {
    for (int i = 0; i < n; ++i) {
      if (row_ + 1 == rows_.size()) {
        if (!scroll) return;
        rows_.emplace_back();
      }
      ++row_;
    }
  }

  void Csi(unsigned char final) {
    const int n = parameter_.empty() ? 1 : std::max(1, std::stoi(parameter_));
    pendingWrap_ = false;
    switch (final) {
      case 'A':
        row_ = row_ >= static_cast<std::size_t>(n) ? row_ - static_cast<std::size_t>(n) : 0;
        break;
      case 'B':
        Down(n, false);
        break;
      case 'C':
        column_ = std::min(columns_ - 1, column_ + n);
        break;
      case 'D':
        column_ = std::max(0, column_ - n);
        break;
      case 'K':
        if (parameter_.empty() || parameter_ == "0") {
          std::string& cells = rows_[row_].cells;
          if (static_cast<int>(cells.size()) > column_) {
            cells.resize(static_cast<std::size_t>(column_));
          }
          rows_[row_].wrapped = false;
        } else {
          ++unknown_;
        }
        break;
      case 'J':
        if (parameter_.empty() || parameter_ == "0") {
          std::string& cells = rows_[row_].cells;
          if (static_cast<int>(cells.size()) > column_)
            cells.resize(static_cast<std::size_t>(column_));
          rows_[row_].wrapped = false;
          for (std::size_t r = row_ + 1; r < rows_.size(); ++r) rows_[r] = Row{};
        } else {
          ++unknown_;
        }
        break;
      default:
        ++unknown_;
    }
  }

  enum class State { kText, kEscape, kCsi };

  int columns_;
  std::vector<Row> rows_;
  std::size_t row_ = 0;
  int column_ = 0;
  bool pendingWrap_ = false;
  State state_ = State::kText;
  std::string parameter_;
  int unknown_ = 0;
};

}  // namespace velmir::test
