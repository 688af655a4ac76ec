/*
 * Finds the handler for a command byte through a table built at compile time, and builds the
 * one-byte status reply that handlers use to accept or refuse a request. A code without a line in
 * the table keeps a null pointer, so a caller must test the entry before calling through it.
 */
#include "sim/requests.h"

#include "link/packet.h"
#include "link/unit_protocol.h"
#include "sim/handlers.h"

namespace velmir::sim {

namespace {

constexpr HandlerTable MakeDefaultHandlers() {
  HandlerTable table{};
  // One line per command code.
  table[link::kCmdDownloadStart] = &HandleDownloadStart;
  table[link::kCmdWriteBlock] = &HandleWriteBlock;
  table[link::kCmdProgramBoot] = &HandleProgramBoot;
  table[link::kCmdProgramBlock] = &HandleProgramBlock;
  table[link::kCmdReadBlock] = &HandleReadBlock;
  table[link::kCmdEndProgram] = &HandleEndProgram;
  table[link::kCmdStartOffline] = &HandleStartOffline;
  table[link::kCmdFwBlock] = &HandleFwBlock;
  table[link::kCmdFwVerify] = &HandleFwVerify;
  return table;
}

constexpr HandlerTable kDefaultHandlers = MakeDefaultHandlers();

}  // namespace

const HandlerTable& DefaultHandlers() {
  return kDefaultHandlers;
}

std::size_t BuildStatusReply(const Request& request, std::uint8_t status,
                             std::span<std::uint8_t> out) {
  constexpr std::size_t kLen = link::kHeaderSize + 1;
  if (out.size() < kLen) return 0;
  out[link::kOffCommand] = request.command;
  link::PutU16(out, link::kOffParam, request.param);
  // Attr is zeroed explicitly because out may still hold older bytes; the nine bytes returned are
  // all set here.
  out[link::kOffAttr] = 0;
  out[link::kOffAttr + 1] = 0;
  out[link::kOffAttr + 2] = 0;
  link::PutU16(out, link::kOffDataLen, 1);
  out[link::kOffData] = status;
  return kLen;
}

}  // namespace velmir::sim
