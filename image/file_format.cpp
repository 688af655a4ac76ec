/*
 * Picks a reader from a file's name and, separately, judges from the bytes whether the content is
 * record text. Names go through one extension table, which the misnaming messages read back to
 * suggest better names. The content checks run the readers themselves in check mode. RecordTextOf
 * tests the shape of the lines before that, so damaged records are still recognised and come back
 * with the reader's fault.
 */
#include "image/file_format.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <vector>

#include "image/intel_hex.h"
#include "image/reader.h"
#include "image/srecord.h"

namespace velmir::image {

namespace {

struct Extension {
  std::string_view name;  // lower case, with the dot
  FileFormat format;
};

// Names must stay lower case, because FormatOfName lowers the extension before comparing. The
// order shows only in ExtensionsOf, which lists them as they stand here.
constexpr std::array<Extension, 9> kExtensions = {{
    {".hex", FileFormat::kIntelHex},
    {".ihx", FileFormat::kIntelHex},
    {".ihex", FileFormat::kIntelHex},
    {".s19", FileFormat::kSRecord},
    {".s28", FileFormat::kSRecord},
    {".s37", FileFormat::kSRecord},
    {".srec", FileFormat::kSRecord},
    {".mot", FileFormat::kSRecord},
    {".s", FileFormat::kSRecord},
}};

// A single byte outside this set, such as 0x00 or 0x80, makes both content checks answer kBinary.
bool IsText(std::uint8_t b) {
  return (b >= 0x20 && b < 0x7F) || b == '\r' || b == '\n' || b == '\t';
}

// The name can be empty because only ok is used and the error text is dropped.
bool ReadsAs(Reader& reader, std::string_view text) {
  return ReadLines(text, "", reader).ok;
}

bool IsHexDigit(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// The format whose record shape line has, kBinary for none; blank lines are nobody's.
std::optional<FileFormat> ShapeOf(std::string_view line) {
  // The caller splits at '\n' alone, so a CRLF file leaves a '\r' here that would fail the digit
  // test.
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (line.empty()) return std::nullopt;
  std::size_t digitsFrom = 0;
  FileFormat format = FileFormat::kBinary;
  if (line.front() == ':') {
    format = FileFormat::kIntelHex;
    digitsFrom = 1;
  } else if (line.size() >= 2 && line[0] == 'S' &&
             std::isdigit(static_cast<unsigned char>(line[1]))) {
    format = FileFormat::kSRecord;
    digitsFrom = 2;
  } else {
    return FileFormat::kBinary;
  }
  // A bare ":" or "S1" is no record, and neither is "S1G0". Length and checksum are left to the
  // reader: ":00" has the shape, though the reader will refuse it.
  if (line.size() == digitsFrom ||
      !std::all_of(line.begin() + static_cast<std::ptrdiff_t>(digitsFrom), line.end(),
                   IsHexDigit)) {
    return FileFormat::kBinary;
  }
  return format;
}

std::string ExtensionsOf(FileFormat content) {
  std::vector<std::string_view> extensions;
  for (const Extension& e : kExtensions) {
    if (e.format == content) extensions.push_back(e.name);
  }
  std::string names;
  for (std::size_t i = 0; i < extensions.size(); ++i) {
    // With three names, i = 1 adds ", " and i = 2, the last, adds " or ".
    if (i > 0) names += i + 1 == extensions.size() ? " or " : ", ";
    names += extensions[i];
  }
  return names;
}

}  // namespace

FileFormat FormatOfName(const std::filesystem::path& file) {
  // From the last dot of the file name, so that a file named just ".hex" is Intel HEX too.
  const std::string name = file.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return FileFormat::kBinary;
  // "App.v2.HEX" gives ".HEX", then ".hex" once lowered; a name ending in a dot gives ".", which
  // matches no entry.
  std::string ext = name.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const Extension& e : kExtensions) {
    if (ext == e.name) return e.format;
  }
  return FileFormat::kBinary;
}

std::string_view FormatName(FileFormat format) {
  switch (format) {
    case FileFormat::kIntelHex:
      return "Intel HEX";
    case FileFormat::kSRecord:
      return "Motorola S-record";
    case FileFormat::kBinary:
      break;
  }
  return "binary";
}

FileFormat RecordFormatOf(std::span<const std::uint8_t> bytes) {
  const auto first = std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) {
    return b != ' ' && b != '\t' && b != '\r' && b != '\n';
  });
  // The first byte that is not blank leaves one candidate format at most, so only one reader has
  // to run. Empty or all-blank input ends here as binary.
  if (first == bytes.end() || (*first != ':' && *first != 'S')) return FileFormat::kBinary;
  if (!std::all_of(bytes.begin(), bytes.end(), IsText)) return FileFormat::kBinary;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (*first == ':') {
    IntelHexReader reader({}, ReaderMode::kCheck);
    return ReadsAs(reader, text) ? FileFormat::kIntelHex : FileFormat::kBinary;
  }
  SRecordReader reader({}, ReaderMode::kCheck);
  return ReadsAs(reader, text) ? FileFormat::kSRecord : FileFormat::kBinary;
}

RecordText RecordTextOf(std::span<const std::uint8_t> bytes, std::string_view name) {
  if (!std::all_of(bytes.begin(), bytes.end(), IsText)) return {};
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::optional<FileFormat> format;
  for (std::size_t from = 0; from < text.size();) {
    std::size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    const std::optional<FileFormat> shape = ShapeOf(text.substr(from, end - from));
    // Steps over the '\n'. For a last line without one, end is text.size(), so from passes it and
    // the loop stops.
    from = end + 1;
    if (!shape) continue;
    // One line of another shape, or a mix of both formats, rejects the whole content; blank lines
    // were skipped above and do not count.
    if (*shape == FileFormat::kBinary || (format && *shape != *format)) return {};
    format = shape;
  }
  if (!format) return {};
  RecordText found{*format, {}};
  Result read;
  if (*format == FileFormat::kIntelHex) {
    IntelHexReader reader({}, ReaderMode::kCheck);
    read = ReadLines(text, name, reader);
  } else {
    SRecordReader reader({}, ReaderMode::kCheck);
    read = ReadLines(text, name, reader);
  }
  // A fault does not take the format back: the shape of the lines has already settled it.
  if (!read.ok) found.fault = read.error;
  return found;
}

std::string MisnamedRecordsWarning(const std::filesystem::path& file, FileFormat content) {
  const std::string format(FormatName(content));
  return "Warning: \"" + file.string() + "\" is " + format +
         " text but is loaded as binary, as its name asks; name it " + ExtensionsOf(content) +
         " to read it as " + format + ".";
}

std::string MisnamedRecordsText(const std::filesystem::path& file, const RecordText& content) {
  const std::string format(FormatName(content.format));
  std::string text =
      "\"" + file.string() + "\" is named as a binary file but holds " + format + " text";
  if (!content.fault.empty()) text += " (" + content.fault + ")";
  return text + "; name it " + ExtensionsOf(content.format) + " to read it as " + format + ".";
}

}  // namespace velmir::image
