/*
 * Maps each Error to a fixed text; the views refer to string literals and never dangle.
 */
#include "record/error.h"

namespace velmir::record {

std::string_view ErrorText(Error error) {
  switch (error) {
    case Error::kNone:
      return "no error";
    case Error::kUnknownColumn:
      return "unknown column left out";
    case Error::kMissingColumn:
      return "a needed column is missing: the file is skipped";
    case Error::kBadLine:
      return "line skipped";
    case Error::kCannotRead:
      return "file skipped";
    case Error::kCannotList:
      return "cannot list the folder";
  }
  // Reached only by a value that matches no enumerator, such as a cast integer.
  return "failed";
}

}  // namespace velmir::record
