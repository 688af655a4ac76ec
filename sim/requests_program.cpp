// Programming under PC control and reading the chip back. The simulated chip has 64 KB of
// application memory, which a read returns, and a 4 KB bootloader area of its own.
#include <algorithm>

#include "link/packet.h"
#include "link/unit_protocol.h"
#include "sim/handlers.h"
#include "sim/serial_number.h"

namespace velmir::sim {

namespace {

bool InsideChip(std::uint16_t kb) {
  return kb * std::size_t{1024} + link::kJobBlockSize <= kChipMemorySize;
}

std::span<const std::uint8_t> BlockData(const Request& request) {
  return request.packet.subspan(link::kProgramBlockOffset, link::kJobBlockSize);
}

}  // namespace

// A run begins with the bootloader: a new chip, erased, then its bootloader area written.
// The failure share of the unit applies here, once per run, as a chip that does not answer.
std::size_t HandleProgramBoot(UnitState& state, const UnitConfig& config, const Request& request,
                              std::span<std::uint8_t> replyOut) {
  if (request.packet.size() != link::kProgramLen) {
    return BuildStatusReply(request, link::kUnitDataPacketError, replyOut);
  }
  state.pcRun.active = false;
  if (DrawFailure(state, config)) {
    ++state.counters.programFailures;
    return BuildStatusReply(request, link::kUnitInterfaceError, replyOut);
  }
  state.chipMemory.fill(kErasedByte);
  const auto data = BlockData(request);
  std::copy(data.begin(), data.end(), state.chipBoot.begin());
  state.pcRun.active = true;
  ++state.counters.bootPrograms;
  return BuildStatusReply(request, link::kUnitOk, replyOut);
}

std::size_t HandleProgramBlock(UnitState& state, const UnitConfig&, const Request& request,
                               std::span<std::uint8_t> replyOut) {
  if (request.packet.size() != link::kProgramLen || !InsideChip(request.param)) {
    state.pcRun.active = false;
    return BuildStatusReply(request, link::kUnitDataPacketError, replyOut);
  }
  // A chip without a bootloader begins with its first block.
  if (request.param == 0) state.pcRun.active = true;
  const auto data = BlockData(request);
  std::copy(data.begin(), data.end(), state.chipMemory.begin() + request.param * 1024);
  ++state.counters.blockPrograms;
  return BuildStatusReply(request, link::kUnitOk, replyOut);
}

std::size_t HandleReadBlock(UnitState& state, const UnitConfig&, const Request& request,
                            std::span<std::uint8_t> replyOut) {
  if (request.packet.size() != link::kProgramLen || !InsideChip(request.param)) {
    return BuildStatusReply(request, link::kUnitDataPacketError, replyOut);
  }
  constexpr std::size_t kLen = link::kHeaderSize + link::kReadReplyDataLen;
  if (replyOut.size() < kLen) return 0;
  std::fill(replyOut.begin(), replyOut.begin() + link::kOffData, std::uint8_t{0});
  replyOut[link::kOffCommand] = request.command;
  link::PutU16(replyOut, link::kOffParam, request.param);
  link::PutU16(replyOut, link::kOffDataLen, link::kReadReplyDataLen);
  const auto from = state.chipMemory.begin() + request.param * 1024;
  std::copy(from, from + link::kReadReplyDataLen, replyOut.begin() + link::kOffData);
  ++state.counters.chipReads;
  return kLen;
}

// The run is over and its chip good: it gets its serial number. Like every control packet
// this one gets no reply.
std::size_t HandleEndProgram(UnitState& state, const UnitConfig&, const Request& request,
                             std::span<std::uint8_t>) {
  if (link::IsControlPacket(request.packet)) {
    ++state.counters.endProgramRequests;
    if (state.pcRun.active) GiveSerialNumber(state);
    state.pcRun.active = false;
  } else {
    ++state.counters.badControlPackets;
  }
  return 0;
}

}  // namespace velmir::sim
