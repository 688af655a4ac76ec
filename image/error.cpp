/*
 * Builds failure results and words them for the user. Fail has ResultText write the message once
 * and stores it beside the parts it was made from; ErrorText gives the general phrase that
 * ResultText uses when there is no better detail.
 */
#include "image/error.h"

#include <utility>

namespace velmir::image {

std::string_view ErrorText(Error error) {
  switch (error) {
    case Error::kNone:
      return "no error";
    case Error::kCannotRead:
      return "cannot read the file";
    case Error::kTooLarge:
      return "file is larger than the buffer";
    case Error::kBadLine:
      return "bad line";
    case Error::kCannotWrite:
      return "cannot write the file";
  }
  return "failed";
}

Result Result::Fail(Error code, std::string file, std::string detail, std::size_t line) {
  Result result;
  result.ok = false;
  // Worded before file and detail are moved from below; after the moves their contents would be
  // unspecified.
  result.error = ResultText(code, file, line, detail);
  result.code = code;
  result.file = std::move(file);
  result.line = line;
  result.detail = std::move(detail);
  return result;
}

std::string ResultText(Error code, std::string_view file, std::size_t line,
                       std::string_view detail) {
  std::string text;
  switch (code) {
    case Error::kBadLine:
      text.append(file).append(":").append(std::to_string(line)).append(": ").append(detail);
      return text;
    case Error::kTooLarge:
      // The detail is the buffer's size as the user knows it ("64 KB").
      text.append(file).append(": file is larger than the ").append(detail).append(" buffer");
      return text;
    case Error::kCannotRead:
    case Error::kCannotWrite:
      // Only an empty detail goes on to the general wording, such as "a.bin: cannot read the
      // file".
      if (!detail.empty()) return std::string(detail);
      break;
    case Error::kNone:
      return {};
  }
  text.append(file).append(": ").append(ErrorText(code));
  return text;
}

}  // namespace velmir::image
