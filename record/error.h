// What can go wrong with the production record: a file that cannot be written or read, and
// what a reader leaves out of the records it reads. The texts the user sees name the file and
// the line; the record's file gives the file layer's text with the system's reason.
#pragma once

#include <string_view>

namespace velmir::record {

enum class Error {
  kNone,
  kUnknownColumn,  // a header column this program does not know: left out
  kMissingColumn,  // a column every line needs is not there: the file is skipped
  kBadLine,        // a line that cannot be read (fields, time, channel, ...): skipped
  kCannotRead,     // a file that cannot be read: skipped
  kCannotList,     // the folder of the records cannot be listed
};

// What went wrong, without the detail: "unknown column", "line skipped", ...
std::string_view ErrorText(Error error);

}  // namespace velmir::record
