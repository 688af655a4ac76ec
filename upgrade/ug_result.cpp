/*
 * Turns a result byte into the operator's text by a linear search of a small constant table; a
 * code with no entry falls through to the general failure text.
 */
#include "upgrade/ug_result.h"

#include <array>
#include <utility>

namespace velmir::upgrade {

std::string UgResultText(std::uint8_t code) {
  static constexpr std::array<std::pair<std::uint8_t, const char*>, 8> kTexts = {{
      {kUgSuccess, "操作成功！"},
      {0x23, "数据包校验和不正确！"},
      {0x25, "命令不正确或不认识"},
      {0x2A, "数据包格式不对！"},
      {0x2C, "编程过程出错，数据无法写入！"},
      {0x31, "编程时内部校验不对！"},
      {kUgChecksumsDiffer, "总数据校验和不一致！"},
      {kUgTimeout, "命令执行超时"},
  }};
  for (const auto& [value, text] : kTexts) {
    if (value == code) return text;
  }
  return "操作失败！";
}

}  // namespace velmir::upgrade
