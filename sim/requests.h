// The unit's side of the request/reply exchanges: one handler per command code.
//
// A handler gets the request (header and data; its check word has been verified and cut off)
// and the unit's state, writes its reply packet without check word into replyOut and returns
// the reply's length, or 0 to answer nothing. The unit adds the check word, the frame and any
// faults. Adding a request the unit understands means writing one handler and one line in
// DefaultHandlers().
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "sim/unit_state.h"

namespace velmir::sim {

struct UnitConfig;

struct Request {
  std::span<const std::uint8_t> packet;  // header and data, without check word
  std::uint8_t command = 0;
  std::uint16_t param = 0;
};

using RequestHandler = std::size_t (*)(UnitState& state, const UnitConfig& config,
                                       const Request& request, std::span<std::uint8_t> replyOut);
using HandlerTable = std::array<RequestHandler, 256>;

// The handlers of the requests this firmware understands; unset entries are unknown commands.
const HandlerTable& DefaultHandlers();

// A status reply: the request's Command and Param echoed, its Attr zero, DataLen 1 and the
// status byte. Returns its length without check word (9), 0 when out is too small.
std::size_t BuildStatusReply(const Request& request, std::uint8_t status,
                             std::span<std::uint8_t> out);

}  // namespace velmir::sim
