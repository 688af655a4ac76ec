#include "image/reader.h"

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

std::string LineFault(std::string_view name, std::size_t lineNo, std::string_view fault) {
  std::string text(name);
  text += ':';
  text += std::to_string(lineNo);
  text += ": ";
  text += fault;
  return text;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Feeds one line; false when the load must stop (fault in result, or the end record read).
bool Feed(std::string_view line, std::size_t lineNo, std::string_view name, Reader& reader,
          Result& result) {
  line = TrimLineEnd(line);
  if (line.empty()) return true;
  std::string fault;
  if (!reader.Line(line, fault)) {
    result = Result::Fail(LineFault(name, lineNo, fault));
    return false;
  }
  return !reader.Ended();
}

Result Finish(std::size_t lineNo, std::string_view name, Reader& reader) {
  std::string fault;
  if (!reader.Finish(fault)) return Result::Fail(LineFault(name, lineNo, fault));
  return Result::Ok();
}

}  // namespace

bool Reader::Place(std::uint32_t address, std::span<const std::uint8_t> bytes, std::string& fault) {
  if (bytes.empty()) return true;
  const std::uint64_t last = std::uint64_t{address} + bytes.size() - 1;
  if (last >= buffer_.size()) {
    // Name the first byte that does not fit.
    const std::uint64_t bad = std::max<std::uint64_t>(address, buffer_.size());
    char text[96];
    std::snprintf(text, sizeof text, "address 0x%llX beyond the %s buffer",
                  static_cast<unsigned long long>(bad), BufferSizeText(buffer_.size()).c_str());
    fault = text;
    return false;
  }
  std::memcpy(buffer_.data() + address, bytes.data(), bytes.size());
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
  Result result;
  std::size_t lineNo = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    if (!Feed(text.substr(pos, nl - pos), ++lineNo, name, reader, result)) return result;
    pos = nl + 1;
  }
  return Finish(lineNo + 1, name, reader);
}

Result ReadFileLines(const std::filesystem::path& file, Reader& reader) {
  const std::string name = file.string();
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(file.c_str(), "rb"));
  if (!f) {
    return Result::Fail(name + ": cannot open file (" + std::strerror(errno) + ")");
  }
  // Deliberately on the stack: a file load allocates nothing but the fault text.
  std::array<char, kChunkSize> chunk;
  Result result;
  std::size_t have = 0;  // bytes in chunk, from the start of the current line
  std::size_t lineNo = 0;
  for (;;) {
    const std::size_t got = std::fread(chunk.data() + have, 1, chunk.size() - have, f.get());
    if (got == 0 && std::ferror(f.get())) {
      return Result::Fail(name + ": cannot read file (" + std::strerror(errno) + ")");
    }
    const bool atEnd = got == 0;
    have += got;
    std::size_t pos = 0;
    for (;;) {
      const void* nl = std::memchr(chunk.data() + pos, '\n', have - pos);
      if (nl == nullptr) break;
      const std::size_t end = static_cast<const char*>(nl) - chunk.data();
      if (!Feed(std::string_view(chunk.data() + pos, end - pos), ++lineNo, name, reader, result)) {
        return result;
      }
      pos = end + 1;
    }
    if (atEnd) {
      if (pos < have &&
          !Feed(std::string_view(chunk.data() + pos, have - pos), ++lineNo, name, reader, result)) {
        return result;
      }
      break;
    }
    std::memmove(chunk.data(), chunk.data() + pos, have - pos);
    have -= pos;
    if (have == chunk.size()) return Result::Fail(LineFault(name, lineNo + 1, "line too long"));
  }
  return Finish(lineNo + 1, name, reader);
}

}  // namespace velmir::image
