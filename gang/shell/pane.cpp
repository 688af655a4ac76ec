/*
 * Builds the pane's lines and keeps them in large text blocks. A stamped line is put together in
 * the reused scratch string, copied into the store, and only then told to the shell as a view of
 * the stored copy. Clearing empties the store before the shell hears of it.
 */
#include "gang/shell/pane.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace velmir::gang {
namespace {

// "> date time " into line, emptied first.
void StartLine(std::string& line, const DateTimeTexts& now) {
  line.assign("> ").append(now.date).append(" ").append(now.time).append(" ");
}

}  // namespace

void LineStore::Append(std::string_view line) {
  // Offsets and lengths are kept in 32 bits, so a longer line is refused before anything changes.
  if (line.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("pane line too long");
  }
  // A line is never split: with 100 bytes left, a 150-byte line opens a new block and the 100 stay
  // unused. The very first line opens a block even when empty, so that its record has a block to
  // refer to.
  if (blocks_.empty() || blockSize_ - blockUsed_ < line.size()) {
    blockSize_ = std::max(kBlockSize, line.size());
    blocks_.push_back(NewBlock(blockSize_));
    blockUsed_ = 0;
    blockBytes_ += blockSize_;
  }
  const auto block = static_cast<std::uint32_t>(blocks_.size() - 1);
  // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (!line.empty()) std::memcpy(blocks_.back().get() + blockUsed_, line.data(), line.size());
  lines_.push_back(
      {block, static_cast<std::uint32_t>(blockUsed_), static_cast<std::uint32_t>(line.size())});
  blockUsed_ += line.size();
}

LineStore::Block LineStore::NewBlock(std::size_t size) {
  // Memory from either call is released with free, so one deleter serves both kinds of block.
  void* block = size == kBlockSize ? std::aligned_alloc(kBlockSize, kBlockSize) : std::malloc(size);
  if (block == nullptr) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
  // Only advice: where large pages are off, the block is paged as usual.
  if (size == kBlockSize) (void)::madvise(block, size, MADV_HUGEPAGE);
#endif
  return Block(static_cast<char*>(block));
}

void LineStore::FreeBlock::operator()(char* block) const {
  std::free(block);
}

void LineStore::Clear() {
  blocks_.clear();
  blocks_.shrink_to_fit();
  lines_.clear();
  lines_.shrink_to_fit();
  blockUsed_ = blockSize_ = blockBytes_ = 0;
}

// Counts the vectors' capacity, not their size, because the spare room is held too.
std::size_t LineStore::BytesHeld() const {
  return blockBytes_ + lines_.capacity() * sizeof(LineRef) +
         blocks_.capacity() * sizeof(blocks_[0]);
}

void Pane::AddInfoLine(std::string_view text) {
  StartLine(scratch_, shell_.DateTimeNow());
  scratch_.append(text);
  Append(scratch_);
}

void Pane::AddDeviceLine(int device, std::string_view text) {
  StartLine(scratch_, shell_.DateTimeNow());
  scratch_.append("Device ").append(std::to_string(device)).append(" : ").append(text);
  Append(scratch_);
}

void Pane::AddPlainLine(std::string_view text) {
  Append(text);
}

void Pane::AddEmptyLine() {
  Append({});
}

void Pane::Clear() {
  lines_.Clear();
  shell_.PaneCleared();
}

void Pane::Append(std::string_view line) {
  lines_.Append(line);
  // The view must point into the store: scratch_ is overwritten by the next stamped line.
  shell_.PaneLineAdded(lines_.Line(lines_.LineCount() - 1));
}

}  // namespace velmir::gang
