// Record readers: one per text format, all behind one interface.
//
// A reader is fed a file line by line and places every data byte at the buffer index equal
// to its address. It is strict: a bad digit, a wrong length, a bad checksum, an address
// past the buffer, a record whose bytes differ from those an earlier record placed at the
// same address, or anything but blank lines after the end record stops the load with a
// fault, because a damaged or ambiguous file loaded silently would be programmed into every
// chip. The buffer may then hold part of the file. Records that repeat bytes already placed
// with the same values are accepted.
//
// A loading reader keeps one bit per buffer byte to tell which bytes a record placed; it is
// allocated with the reader. Nothing is allocated per line: a fault text is only built when
// a line is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/error.h"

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

enum class ReaderMode {
  kLoad,   // place the bytes in the buffer
  kCheck,  // only check the records: nothing is written, any address is taken
};

class Reader {
 public:
  // In kCheck mode the buffer is not used (pass an empty one).
  explicit Reader(std::span<std::uint8_t> buffer, ReaderMode mode = ReaderMode::kLoad);
  virtual ~Reader() = default;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // One line without its line end. Returns false with fault set when the line is refused.
  virtual bool Line(std::string_view line, std::string& fault) = 0;
  // After the last line: false with fault set when the file ended too early.
  virtual bool Finish(std::string& fault) = 0;
  // True once an end record was read: only blank lines may follow.
  virtual bool Ended() const = 0;
  // A new reader of the same format in kCheck mode.
  virtual std::unique_ptr<Reader> MakeChecker() const = 0;

  const DataRange& Range() const { return range_; }

  // Set when Line refused a record whose byte at this address differs from the one an
  // earlier record placed there.
  std::optional<std::uint32_t> Conflict() const { return conflict_; }

  // kCheck mode: notes whether a record covers address (see Covered()).
  void WatchFor(std::uint32_t address) { watch_ = address; }
  bool Covered() const { return covered_; }

 protected:
  // Stores bytes at consecutive addresses from `address`; false with fault set when one of
  // them falls past the buffer or differs from a byte placed there before.
  bool Place(std::uint32_t address, std::span<const std::uint8_t> bytes, std::string& fault);
  // Where address arithmetic is per byte (wrapping segments), one byte at a time.
  bool PlaceByte(std::uint32_t address, std::uint8_t byte, std::string& fault);

  std::span<std::uint8_t> buffer_;
  ReaderMode mode_;
  DataRange range_;

 private:
  std::vector<std::uint64_t> placed_;  // one bit per buffer byte (kLoad mode)
  std::optional<std::uint32_t> conflict_;
  std::optional<std::uint32_t> watch_;
  bool covered_ = false;
};

// "1 MiB", "8 KiB" or "300-byte": how messages name a buffer.
std::string BufferSizeText(std::size_t size);

// Feeds the lines of text to reader; faults read "<name>:<line>: <fault>". A record that
// differs from an earlier one at the same address names the earlier line too:
// "<name>:7: address 0x1234 already holds different data from line 3".
Result ReadLines(std::string_view text, std::string_view name, Reader& reader);

// The same from a file, read in fixed chunks (no allocation per line).
// "<file>: cannot open file (<reason>)" when it cannot be opened.
Result ReadFileLines(const std::filesystem::path& file, Reader& reader);

}  // namespace velmir::image
