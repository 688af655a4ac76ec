// What the operator is told about a finished operation: the text for its result code.
#pragma once

#include <cstdint>
#include <string>

#include "upgrade/error.h"

namespace velmir::upgrade {

// The codes as the result byte of an operation holds them (see error.h).
inline constexpr std::uint8_t kUgSuccess = static_cast<std::uint8_t>(Error::kNone);
inline constexpr std::uint8_t kUgTimeout = static_cast<std::uint8_t>(Error::kTimeout);
inline constexpr std::uint8_t kUgChecksumsDiffer =
    static_cast<std::uint8_t>(Error::kChecksumsDiffer);
inline constexpr std::uint8_t kUgFailed = static_cast<std::uint8_t>(Error::kFailed);

// ErrorText of the result byte: "操作成功！" for 0, the unit's or the wizard's reason for a known
// failure code, else "操作失败！".
inline std::string UgResultText(std::uint8_t code) {
  return ErrorText(static_cast<Error>(code));
}

}  // namespace velmir::upgrade
