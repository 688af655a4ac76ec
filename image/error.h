// What can fail in the image library, and the one way its failures are worded for the user:
// a file that cannot be read or written carries the file layer's text (the file and the
// system's reason), a refused record its file and line ("app.hex:12: bad checksum").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmir::image {

enum class Error {
  kNone,
  kCannotRead,   // the file cannot be opened or read (the file layer's text)
  kTooLarge,     // the file holds more than the buffer takes
  kBadLine,      // a line of a record file refused: a bad record, data after the end, ...
  kCannotWrite,  // the file cannot be written (the file layer's text)
};

// What failed, without the detail: "cannot read the file", "bad line", ...
std::string_view ErrorText(Error error);

// The outcome of a file operation of the library: ok, or the failure with its detail.
struct Result {
  bool ok = true;
  // When !ok: the text the user sees, naming the file and, for record files, the line
  // (ResultText of the parts below).
  std::string error;
  Error code = Error::kNone;
  std::string file;      // the file's name as the user gave it
  std::size_t line = 0;  // kBadLine: the line refused (from 1)
  std::string detail;    // what was wrong; for kCannotRead and kCannotWrite the file layer's text

  static Result Ok() { return {}; }
  static Result Fail(Error code, std::string file, std::string detail, std::size_t line = 0);
};

// "<file>:<line>: <detail>" for a refused line, "<file>: file is larger than the <size>
// buffer" for a file too large, the detail as it is for a file that cannot be read or
// written (the file layer names the file and the system's reason).
std::string ResultText(Error code, std::string_view file, std::size_t line,
                       std::string_view detail);

}  // namespace velmir::image
