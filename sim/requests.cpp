#include "sim/requests.h"

#include "link/packet.h"

namespace velmir::sim {

namespace {

constexpr HandlerTable MakeDefaultHandlers() {
  HandlerTable table{};
  // One line per command code, e.g. table[0x53] = &HandleDownloadStart;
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
  out[link::kOffAttr] = 0;
  out[link::kOffAttr + 1] = 0;
  out[link::kOffAttr + 2] = 0;
  link::PutU16(out, link::kOffDataLen, 1);
  out[link::kOffData] = status;
  return kLen;
}

}  // namespace velmir::sim
