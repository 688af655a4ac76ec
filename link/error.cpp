/*
 * Maps link error codes to their texts and builds the exception that carries both.
 */
#include "link/error.h"

namespace velmir::link {

std::string_view ErrorText(Error error) {
  switch (error) {
    case Error::kNone:
      return "no error";
    case Error::kAlreadyOpened:
      return "This serial port already opened";
    case Error::kCannotOpen:
      return "the port cannot be opened";
  }
  return "failed";
}

// A non-empty detail replaces the code's text; the two are not joined.
CommsError::CommsError(Error code, std::string_view detail)
    : std::runtime_error(std::string(detail.empty() ? ErrorText(code) : detail)), code_(code) {}

}  // namespace velmir::link
