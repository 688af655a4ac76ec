// The information pane: every line the gang programmer reports, in order, as the run log
// and the production logs will hold them.
//
// A shift may add millions of lines, so each line is kept once, compactly: its bytes go into
// large blocks of text and the pane keeps where each line starts and how long it is. Adding
// a line costs the same at the millionth line as at the first (no line is ever moved), and
// reading them all is one pass over the blocks. Readers get each line as a string_view that
// stays valid until the pane is cleared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gang/shell/shell.h"

namespace velmir::gang {

// The lines themselves, without the window: blocks of text and one small record per line.
class LineStore {
 public:
  LineStore() = default;
  LineStore(const LineStore&) = delete;
  LineStore& operator=(const LineStore&) = delete;

  void Append(std::string_view line);
  void Clear();

  std::size_t LineCount() const { return lines_.size(); }
  // Line i (0 is the oldest), without its line end; i < LineCount().
  std::string_view Line(std::size_t i) const {
    const LineRef& ref = lines_[i];
    return {blocks_[ref.block].get() + ref.offset, ref.length};
  }
  // Calls visit(std::string_view line) for every line, oldest first.
  template <typename Visit>
  void ForEachLine(Visit&& visit) const {
    for (const LineRef& ref : lines_) {
      visit(std::string_view(blocks_[ref.block].get() + ref.offset, ref.length));
    }
  }
  // Bytes held for the text and for the line records (for the memory figures).
  std::size_t BytesHeld() const;

 private:
  // A block takes many lines; a line longer than a block gets a block of its own. A block is
  // the size of a large page and aligned to one, so that where the system offers large pages
  // a fresh block costs one page fault rather than 512.
  static constexpr std::size_t kBlockSize = std::size_t{2} << 20;

  struct FreeBlock {
    void operator()(char* block) const;
  };
  using Block = std::unique_ptr<char[], FreeBlock>;
  static Block NewBlock(std::size_t size);

  struct LineRef {
    std::uint32_t block;
    std::uint32_t offset;
    std::uint32_t length;
  };

  std::vector<Block> blocks_;
  std::size_t blockUsed_ = 0;  // bytes used in the last block
  std::size_t blockSize_ = 0;  // size of the last block
  std::size_t blockBytes_ = 0;
  std::vector<LineRef> lines_;
};

class Pane {
 public:
  explicit Pane(Shell& shell) : shell_(shell) {}

  // "> " + date + " " + time + " " + text, the date and time the shell's.
  void AddInfoLine(std::string_view text);
  // "> " + date + " " + time + " Device N : " + text.
  void AddDeviceLine(int device, std::string_view text);
  // A line without date and time.
  void AddPlainLine(std::string_view text);
  void AddEmptyLine();
  void Clear();

  // Reading: the number of lines, line i (0 is the oldest), and every line in one pass.
  std::size_t LineCount() const { return lines_.LineCount(); }
  std::string_view Line(std::size_t i) const { return lines_.Line(i); }
  template <typename Visit>
  void ForEachLine(Visit&& visit) const {
    lines_.ForEachLine(std::forward<Visit>(visit));
  }
  const LineStore& Lines() const { return lines_; }

 private:
  void Append(std::string_view line);

  Shell& shell_;
  LineStore lines_;
  std::string scratch_;  // the line being put together, reused
};

}  // namespace velmir::gang
