#include "upgrade/error.h"

namespace velmir::upgrade {

std::string ErrorText(Error error) {
  switch (error) {
    case Error::kNone:
      return "操作成功！";
    case Error::kPacketChecksum:
      return "数据包校验和不正确！";
    case Error::kUnknownCommand:
      return "命令不正确或不认识";
    case Error::kPacketFormat:
      return "数据包格式不对！";
    case Error::kCannotWrite:
      return "编程过程出错，数据无法写入！";
    case Error::kVerify:
      return "编程时内部校验不对！";
    case Error::kChecksumsDiffer:
      return "总数据校验和不一致！";
    case Error::kTimeout:
      return "命令执行超时";
    case Error::kFailed:
      break;
  }
  // kFailed, and a status byte of the unit's that has no text of its own.
  return "操作失败！";
}

}  // namespace velmir::upgrade
