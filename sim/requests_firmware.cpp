// The unit's own firmware update: scrambled blocks into the update area, and the two checksums
// over the whole area on request.
#include <algorithm>

#include "link/packet.h"
#include "link/unit_protocol.h"
#include "sim/handlers.h"

namespace velmir::sim {

namespace {

// The block address must start one of the area's blocks, and Attr must name that block.
bool IsAreaBlock(const Request& request) {
  const std::uint16_t address = request.param;
  // The range is tested first, so the step test and FwBlockIndex only see addresses inside the
  // area.
  if (address < link::kFwStartAddr || address > link::kFwEndAddr ||
      (address - link::kFwStartAddr) % link::kFwBlockStep != 0) {
    return false;
  }
  // Attr is indexed without a length test, so the caller must have checked the packet size before.
  const auto& p = request.packet;
  return p[link::kOffAttr] == link::FwBlockIndex(address) &&
         p[link::kOffAttr + 1] == link::kFwBlockCount &&
         p[link::kOffAttr + 2] == link::kFwBlockAttr3;
}

}  // namespace

// A wrong length is answered as a data packet error, but a wrong address or Attr as an unknown
// command; neither touches the update area.
std::size_t HandleFwBlock(UnitState& state, const UnitConfig&, const Request& request,
                          std::span<std::uint8_t> replyOut) {
  if (request.packet.size() != link::kFwBlockLen) {
    return BuildStatusReply(request, link::kUnitDataPacketError, replyOut);
  }
  if (!IsAreaBlock(request)) return BuildStatusReply(request, link::kUnitUnknownCommand, replyOut);
  const std::uint16_t address = request.param;
  // The address gives both the index for unscrambling and the place in the area. No record is kept
  // of which blocks have arrived, so order and repeats are not checked.
  link::UnscrambleFwBlock(
      link::FwBlockIndex(address), request.packet.subspan(link::kOffData, link::kFwBlockDataLen),
      std::span(state.fwArea).subspan(link::FwImageOffset(address), link::kFwBlockDataLen));
  ++state.counters.fwBlocks;
  return BuildStatusReply(request, link::kUnitOk, replyOut);
}

std::size_t HandleFwVerify(UnitState& state, const UnitConfig& config, const Request& request,
                           std::span<std::uint8_t> replyOut) {
  const auto& p = request.packet;
  // The size comparison must stay first: it short-circuits before Attr is read from a packet that
  // is too short.
  if (p.size() != link::kFwVerifyLen || request.param != link::kFwEndAddr ||
      p[link::kOffAttr] != link::kFwVerifyAttr1) {
    return BuildStatusReply(request, link::kUnitUnknownCommand, replyOut);
  }
  constexpr std::size_t kLen = link::kHeaderSize + link::kFwVerifyReplyDataLen;
  if (replyOut.size() < kLen) return 0;
  // Clears the whole reply first, so that fields not set below, such as Attr, go out as zero
  // instead of leftover bytes.
  std::fill(replyOut.begin(), replyOut.begin() + kLen, std::uint8_t{0});
  replyOut[link::kOffCommand] = request.command;
  link::PutU16(replyOut, link::kOffParam, request.param);
  link::PutU16(replyOut, link::kOffDataLen, link::kFwVerifyReplyDataLen);
  // A configured fault value replaces the first sum in both places where the reply carries it,
  // while the second sum still comes from the area. The reply gives sums and no verdict, so
  // comparing them is left to the requester.
  const std::uint16_t sum1 = config.faults.verifySum1.value_or(link::FwCheckSum1(state.fwArea));
  const std::uint16_t sum2 = link::FwCheckSum2(state.fwArea);
  link::PutU16(replyOut, link::kFwVerifySum2A, sum2);
  link::PutU16(replyOut, link::kFwVerifySum1A, sum1);
  link::PutU16(replyOut, link::kFwVerifyStart, link::kFwStartAddr);
  link::PutU16(replyOut, link::kFwVerifyEnd, link::kFwEndAddr);
  link::PutU16(replyOut, link::kFwVerifySum1B, sum1);
  link::PutU16(replyOut, link::kFwVerifySum2B, sum2);
  ++state.counters.fwVerifies;
  return kLen;
}

}  // namespace velmir::sim
