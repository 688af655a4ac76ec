// What can fail in an upgrade, and its texts. The unit's status byte and the wizard's own
// failures share one set of codes: the unit's reply carries the code, and the wizard gives the
// codes a unit never sends (no reply in time, checksums that differ from the carried image's,
// a failure with no code of its own). The operator reads the code's text in the wizard's box.
#pragma once

#include <cstdint>
#include <string>

namespace velmir::upgrade {

enum class Error : std::uint8_t {
  kNone = 0x00,
  kPacketChecksum = 0x23,   // the unit: a packet's checksum is wrong
  kUnknownCommand = 0x25,   // the unit: a command it does not know
  kPacketFormat = 0x2A,     // the unit: a packet of the wrong form
  kCannotWrite = 0x2C,      // the unit: programming failed, the data cannot be written
  kVerify = 0x31,           // the unit: its check while programming failed
  kChecksumsDiffer = 0x34,  // the wizard: the unit's checksums differ from the carried image's
  kTimeout = 0x40,          // the wizard: a request got no reply in time
  kFailed = 0xFF,           // the wizard: a failure with no code of its own (a refused write,
                            // a lost port)
};

// The code's text as the operator reads it ("操作成功！" for kNone); any code not listed
// (another status byte of the unit) is "操作失败！".
std::string ErrorText(Error error);

}  // namespace velmir::upgrade
