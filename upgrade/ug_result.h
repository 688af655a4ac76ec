// What the operator is told about a finished operation: the text for its result code.
#pragma once

#include <cstdint>
#include <string>

namespace velmir::upgrade {

inline constexpr std::uint8_t kUgSuccess = 0;
// Given by the wizard itself when a request gets no reply in time.
inline constexpr std::uint8_t kUgTimeout = 0x40;
// Given by the wizard itself when the unit's checksums differ from the carried image's.
inline constexpr std::uint8_t kUgChecksumsDiffer = 0x34;

// Given by the wizard itself for a failure that has no code of its own (a refused write, a
// lost port).
inline constexpr std::uint8_t kUgFailed = 0xFF;

// "操作成功！" for 0, the unit's or the wizard's reason for a known failure code, else
// "操作失败！".
std::string UgResultText(std::uint8_t code);

}  // namespace velmir::upgrade
