// What can fail in the file layer, and the one way its failures are worded for the user:
// "<file>: <what failed> (<the system's reason>)", for example
// "/w/Production_2026-12-15.csv: cannot write (No space left on device)".
#pragma once

#include <string>
#include <string_view>

namespace velmir::files {

enum class Error {
  kNone,
  kCannotOpen,          // "cannot open file"
  kCannotRead,          // "cannot read file"
  kTooLarge,            // "larger than <limit> bytes"
  kNoData,              // "no data within <time>": a pipe or device that stays silent
  kCannotCreate,        // "cannot create file"
  kCannotCreateFolder,  // "cannot create folder <folder>"
  kRefused,             // "refused: <why>": a link, owner or mode the rules do not allow
  kCannotWrite,         // "cannot write"
  kCannotReplace,       // "cannot replace file"
};

// What failed, without the detail: "cannot write", "refused", ...
std::string_view ErrorText(Error error);

// A failure with what the user needs to act on it.
struct Failure {
  Error code = Error::kNone;
  std::string file;     // the file or folder it concerns; empty when the detail names it
  std::string detail;   // the limit, the time waited, the folder, or why it was refused
  int errorNumber = 0;  // errno of the system call that failed, 0 when no call failed

  explicit operator bool() const { return code != Error::kNone; }
};

// "<file>: <what failed>[ <detail>][ (<the system's reason>)]".
std::string FailureText(const Failure& failure);

}  // namespace velmir::files
