#include "image/reader.h"

#include "files/input_file.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace velmir::image {

namespace {

// Longest line a reader is shown. Good records are far shorter (an Intel HEX record holds
// at most 521 characters, an S-record 514); anything near this is a damaged file.
constexpr std::size_t kChunkSize = 64 * 1024;

std::string_view TrimLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  return line;
}

// After the end record: blank, or the DOS end-of-file character that old tools append.
bool BlankAfterEnd(std::string_view line) {
  return line.find_first_not_of(" \t\x1A") == std::string_view::npos;
}

// A record file many times larger than any image it could hold is no image file.
constexpr std::uint64_t kMaxRecordFileSize = 64ull * 1024 * 1024;

// Calls fn(line, lineNo) for every line of text, the '\n' removed, until fn returns false.
template <class Fn>
Result EachTextLine(std::string_view text, Fn&& fn) {
  std::size_t lineNo = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    if (!fn(text.substr(pos, nl - pos), ++lineNo)) break;
    pos = nl + 1;
  }
  return Result::Ok();
}

// The same for a file, read in fixed chunks; fails when the file cannot be read or holds a
// line longer than a chunk.
template <class Fn>
Result EachFileLine(const std::filesystem::path& file, std::string_view name, Fn&& fn) {
  files::InputFile in;
  if (!in.Open(file, kMaxRecordFileSize)) {
    return Result::Fail(Error::kCannotRead, std::string(name), in.Error());
  }
  // Deliberately on the stack: reading a file allocates nothing but fault texts.
  std::array<char, kChunkSize> chunk;
  std::size_t have = 0;  // bytes in chunk, from the start of the current line
  std::size_t lineNo = 0;
  for (;;) {
    const long long got = in.Read(chunk.data() + have, chunk.size() - have);
    if (got < 0) return Result::Fail(Error::kCannotRead, std::string(name), in.Error());
    const bool atEnd = got == 0;
    have += static_cast<std::size_t>(got);
    std::size_t pos = 0;
    for (;;) {
      const void* nl = std::memchr(chunk.data() + pos, '\n', have - pos);
      if (nl == nullptr) break;
      const std::size_t end = static_cast<const char*>(nl) - chunk.data();
      if (!fn(std::string_view(chunk.data() + pos, end - pos), ++lineNo)) return Result::Ok();
      pos = end + 1;
    }
    if (atEnd) {
      if (pos < have) fn(std::string_view(chunk.data() + pos, have - pos), ++lineNo);
      return Result::Ok();
    }
    std::memmove(chunk.data(), chunk.data() + pos, have - pos);
    have -= pos;
    if (have == chunk.size()) {
      return Result::Fail(Error::kBadLine, std::string(name), "line too long", lineNo + 1);
    }
  }
}

// Feeds one reader the lines of one pass over a file.
class Feeder {
 public:
  Feeder(std::string_view name, Reader& reader) : name_(name), reader_(reader) {}

  // False when the load must stop (result() then says why).
  bool operator()(std::string_view line, std::size_t lineNo) {
    lines_ = lineNo;
    line = TrimLineEnd(line);
    if (endLine_ != 0) {
      if (BlankAfterEnd(line)) return true;
      return Refuse(lineNo, "data after the end record on line " + std::to_string(endLine_));
    }
    if (line.empty()) return true;
    std::string fault;
    if (!reader_.Line(line, fault)) return Refuse(lineNo, fault);
    if (reader_.Ended()) endLine_ = lineNo;
    return true;
  }

  // After the last line: the reader's own end check.
  void Finish() {
    if (!result_.ok) return;
    std::string fault;
    if (!reader_.Finish(fault)) {
      result_ = Result::Fail(Error::kBadLine, std::string(name_), std::move(fault), lines_ + 1);
    }
  }

  const Result& result() const { return result_; }
  std::size_t failedLine() const { return failedLine_; }

 private:
  bool Refuse(std::size_t lineNo, std::string_view fault) {
    result_ = Result::Fail(Error::kBadLine, std::string(name_), std::string(fault), lineNo);
    failedLine_ = lineNo;
    return false;
  }

  std::string_view name_;
  Reader& reader_;
  Result result_;
  std::size_t lines_ = 0;
  std::size_t endLine_ = 0;
  std::size_t failedLine_ = 0;
};

// The first line before failedLine whose record covers address, or 0. Reads the file again
// with a checker, so nothing has to be kept per record while loading.
template <class EachLine>
std::size_t EarlierLine(EachLine&& eachLine, const Reader& reader, std::uint32_t address,
                        std::size_t failedLine) {
  const std::unique_ptr<Reader> checker = reader.MakeChecker();
  checker->WatchFor(address);
  std::size_t found = 0;
  eachLine([&](std::string_view line, std::size_t lineNo) {
    if (lineNo >= failedLine) return false;
    line = TrimLineEnd(line);
    if (line.empty()) return true;
    std::string fault;
    if (!checker->Line(line, fault)) return false;
    if (checker->Covered()) found = lineNo;
    return found == 0;
  });
  return found;
}

template <class EachLine>
Result Read(EachLine&& eachLine, std::string_view name, Reader& reader) {
  Feeder feeder(name, reader);
  const Result io = eachLine(std::ref(feeder));
  if (!io.ok) return io;
  feeder.Finish();
  if (feeder.result().ok || !reader.Conflict()) return feeder.result();

  const std::uint32_t address = *reader.Conflict();
  const std::size_t earlier = EarlierLine(eachLine, reader, address, feeder.failedLine());
  char text[96];
  std::snprintf(text, sizeof text, "address 0x%X already holds different data",
                static_cast<unsigned>(address));
  std::string fault = text;
  if (earlier != 0) fault += " from line " + std::to_string(earlier);
  return Result::Fail(Error::kBadLine, std::string(name), std::move(fault), feeder.failedLine());
}

}  // namespace

Reader::Reader(std::span<std::uint8_t> buffer, ReaderMode mode) : buffer_(buffer), mode_(mode) {
  if (mode_ == ReaderMode::kLoad) placed_.assign((buffer_.size() + 63) / 64, 0);
}

bool Reader::Place(std::uint32_t address, std::span<const std::uint8_t> bytes, std::string& fault) {
  if (bytes.empty()) return true;
  const std::uint64_t last = std::uint64_t{address} + bytes.size() - 1;
  if (mode_ == ReaderMode::kCheck) {
    if (last > 0xFFFFFFFF) return true;  // wraps at 4 GiB: nothing a buffer could hold
    if (watch_ && *watch_ >= address && *watch_ <= last) covered_ = true;
    range_.Add(address, static_cast<std::uint32_t>(last));
    return true;
  }
  if (last >= buffer_.size()) {
    // Name the first byte that does not fit.
    const std::uint64_t bad = std::max<std::uint64_t>(address, buffer_.size());
    char text[96];
    std::snprintf(text, sizeof text, "address 0x%llX beyond the %s buffer",
                  static_cast<unsigned long long>(bad), BufferSizeText(buffer_.size()).c_str());
    fault = text;
    return false;
  }
  // Check the whole record before writing, so a refused record leaves the buffer alone.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::size_t at = address + i;
    const bool placed = (placed_[at / 64] >> (at % 64)) & 1;
    if (placed && buffer_[at] != bytes[i]) {
      conflict_ = static_cast<std::uint32_t>(at);
      char text[64];
      std::snprintf(text, sizeof text, "address 0x%zX already holds different data", at);
      fault = text;
      return false;
    }
  }
  std::memcpy(buffer_.data() + address, bytes.data(), bytes.size());
  for (std::size_t at = address; at <= last; ++at)
    placed_[at / 64] |= std::uint64_t{1} << (at % 64);
  range_.Add(address, static_cast<std::uint32_t>(last));
  return true;
}

bool Reader::PlaceByte(std::uint32_t address, std::uint8_t byte, std::string& fault) {
  return Place(address, std::span<const std::uint8_t>(&byte, 1), fault);
}

std::string BufferSizeText(std::size_t size) {
  constexpr std::size_t kKiB = 1024;
  constexpr std::size_t kMiB = 1024 * 1024;
  if (size != 0 && size % kMiB == 0) return std::to_string(size / kMiB) + " MiB";
  if (size != 0 && size % kKiB == 0) return std::to_string(size / kKiB) + " KiB";
  return std::to_string(size) + "-byte";
}

Result ReadLines(std::string_view text, std::string_view name, Reader& reader) {
  return Read([text](auto&& fn) { return EachTextLine(text, fn); }, name, reader);
}

Result ReadFileLines(const std::filesystem::path& file, Reader& reader) {
  const std::string name = file.string();
  return Read([&](auto&& fn) { return EachFileLine(file, name, fn); }, name, reader);
}

}  // namespace velmir::image
