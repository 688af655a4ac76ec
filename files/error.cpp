/*
 * Words a Failure in two steps: ErrorText gives the fixed phrase for the code, and FailureText
 * puts the file, the detail and the system's reason around it.
 */
#include "files/error.h"

#include "files/system_reason.h"

namespace velmir::files {

std::string_view ErrorText(Error error) {
  switch (error) {
    case Error::kNone:
      return "no error";
    case Error::kCannotOpen:
      return "cannot open file";
    case Error::kCannotRead:
      return "cannot read file";
    case Error::kTooLarge:
      return "larger than";
    case Error::kNoData:
      return "no data within";
    case Error::kCannotCreate:
      return "cannot create file";
    case Error::kCannotCreateFolder:
      return "cannot create folder";
    case Error::kRefused:
      return "refused";
    case Error::kCannotWrite:
      return "cannot write";
    case Error::kCannotReplace:
      return "cannot replace file";
  }
  // Reached only by a value outside the enumerators, since each of them has its own case above.
  return "failed";
}

std::string FailureText(const Failure& failure) {
  std::string text;
  if (!failure.file.empty()) text = failure.file + ": ";
  text += ErrorText(failure.code);
  // The detail is a bare number here: "65536" becomes "larger than 65536 bytes".
  if (failure.code == Error::kTooLarge) {
    text += " " + failure.detail + " bytes";
  } else if (!failure.detail.empty()) {
    // A refusal's detail is a reason, so a colon sets it off; others continue the phrase, as in
    // "no data within 5 s".
    text += failure.code == Error::kRefused ? ": " : " ";
    text += failure.detail;
  }
  if (failure.errorNumber != 0) text += " (" + SystemReason(failure.errorNumber) + ")";
  return text;
}

}  // namespace velmir::files
