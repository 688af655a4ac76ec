// What can fail in the link layer, and its texts. Frames that do not decode are not failures
// of the program but of the line: they stay result codes beside the unit's status bytes
// (link/packet.h), which share their byte with the protocol.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace velmir::link {

enum class Error {
  kNone,
  kAlreadyOpened,  // Open() on an open port: "This serial port already opened"
  kCannotOpen,     // the port cannot be opened (the detail says why)
};

// The text of the code alone: "This serial port already opened", ...
std::string_view ErrorText(Error error);

// What opening a port throws: the code and the text the user sees (the code's text, or the
// detail when there is one). The caller shows what().
class CommsError : public std::runtime_error {
 public:
  explicit CommsError(Error code, std::string_view detail = {});
  Error Code() const { return code_; }

 private:
  Error code_;
};

}  // namespace velmir::link
