// Record readers: one per text format, all behind one interface.
//
// A reader is fed a file line by line and places every data byte at the buffer index equal
// to its address. It is strict: a bad digit, a wrong length, a bad checksum or an address
// past the buffer stops the load with a fault, because a damaged file loaded silently would
// be programmed into every chip. The buffer may then hold part of the file.
//
// Nothing is allocated per line: a fault text is only built when a line is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "image/result.h"

namespace velmir::image {

// Lowest and highest address written so far.
struct DataRange {
  bool any = false;
  std::uint32_t first = 0;
  std::uint32_t last = 0;

  void Add(std::uint32_t firstAddr, std::uint32_t lastAddr) {
    if (!any || firstAddr < first) first = firstAddr;
    if (!any || lastAddr > last) last = lastAddr;
    any = true;
  }
};

class Reader {
 public:
  explicit Reader(std::span<std::uint8_t> buffer) : buffer_(buffer) {}
  virtual ~Reader() = default;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // One line without its line end. Returns false with fault set when the line is refused.
  virtual bool Line(std::string_view line, std::string& fault) = 0;
  // After the last line: false with fault set when the file ended too early.
  virtual bool Finish(std::string& fault) = 0;
  // True once an end record was read: the lines after it are not looked at.
  virtual bool Ended() const = 0;

  const DataRange& Range() const { return range_; }

 protected:
  // Stores bytes at consecutive addresses from `address`; false with fault set when one of
  // them falls past the buffer.
  bool Place(std::uint32_t address, std::span<const std::uint8_t> bytes, std::string& fault);
  // Where address arithmetic is per byte (wrapping segments), one byte at a time.
  bool PlaceByte(std::uint32_t address, std::uint8_t byte, std::string& fault);

  std::span<std::uint8_t> buffer_;
  DataRange range_;
};

// "1 MiB", "8 KiB" or "300-byte": how messages name a buffer.
std::string BufferSizeText(std::size_t size);

// Feeds the lines of text to reader; faults read "<name>:<line>: <fault>".
Result ReadLines(std::string_view text, std::string_view name, Reader& reader);

// The same from a file, read in fixed chunks (no allocation per line or per file).
// "<file>: cannot open file (<reason>)" when it cannot be opened.
Result ReadFileLines(const std::filesystem::path& file, Reader& reader);

}  // namespace velmir::image
