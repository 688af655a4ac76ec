// Which reader a file is read with. One table maps a file name to its reader, for the window
// and the command-line tools alike: the extension from the last dot, in any letter case,
//   .hex .ihx .ihex                  Intel HEX
//   .s19 .s28 .s37 .srec .mot .s     Motorola S-records
//   anything else, or none           plain binary
// A file is read the way its name asks. A binary whose content is record text was probably
// misnamed: RecordTextOf tells it, MisnamedRecordsWarning and MisnamedRecordsText say so and
// name the reader it needs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace velmir::image {

enum class FileFormat { kBinary, kIntelHex, kSRecord };

FileFormat FormatOfName(const std::filesystem::path& file);

// "Intel HEX", "Motorola S-record", "binary".
std::string_view FormatName(FileFormat format);

// The record format the whole of bytes is valid text of (every line a good record of it, as
// its reader would load it), or kBinary. Stops at the first byte that is not text.
FileFormat RecordFormatOf(std::span<const std::uint8_t> bytes);

// What the whole of bytes looks like when it is text of one record format: every line blank
// or shaped as a record of it (the record mark, then only hexadecimal digits; S-records: 'S'
// and the type digit first). format is kBinary when bytes are not such text (a byte that is
// not text, a line of another shape, no record at all). fault is empty when every record is
// good as its reader would load it, else the reader's first fault ("<name>:<line>: <what>"),
// so that a damaged record file named as binary is told as what it is, not taken for bytes.
struct RecordText {
  FileFormat format = FileFormat::kBinary;
  std::string fault;
};
RecordText RecordTextOf(std::span<const std::uint8_t> bytes, std::string_view name);

// For a file read as binary whose content is `content` (not kBinary): one line, e.g.
//   Warning: "a.txt" is Intel HEX text but is loaded as binary, as its name asks; name it
//   .hex, .ihx or .ihex to read it as Intel HEX.
std::string MisnamedRecordsWarning(const std::filesystem::path& file, FileFormat content);

// Why a file named as binary is not simply taken as its bytes, e.g.
//   "app.bin" is named as a binary file but holds Intel HEX text; name it .hex, .ihx or
//   .ihex to read it as Intel HEX.
// A damaged one adds its fault: "... holds Intel HEX text (app.bin:7: bad checksum); ...".
std::string MisnamedRecordsText(const std::filesystem::path& file, const RecordText& content);

}  // namespace velmir::image
