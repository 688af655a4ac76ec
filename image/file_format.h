// Which reader a file is read with. One table maps a file name to its reader, for the window
// and the command-line tools alike: the extension from the last dot, in any letter case,
//   .hex .ihx .ihex                  Intel HEX
//   .s19 .s28 .s37 .srec .mot .s     Motorola S-records
//   anything else, or none           plain binary
// A file is read the way its name asks. A binary whose content is entirely valid record
// text was probably misnamed: MisnamedRecordsWarning says so and names the reader it needs.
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

// For a file read as binary whose content is `content` (not kBinary): one line, e.g.
//   Warning: "a.txt" is Intel HEX text but is loaded as binary, as its name asks; name it
//   .hex, .ihx or .ihex to read it as Intel HEX.
std::string MisnamedRecordsWarning(const std::filesystem::path& file, FileFormat content);

}  // namespace velmir::image
