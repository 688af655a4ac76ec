#include "gang/reply_dispatch.h"

#include <array>
#include <span>

#include "gang/job/device_report.h"
#include "gang/job/download.h"
#include "gang/job/programming.h"
#include "gang/job/read_chip.h"
#include "link/packet.h"
#include "link/unit_protocol.h"

namespace velmir::gang {
namespace {

struct ReplyRoute {
  PendingCommand pendingCmd;
  ReplyRoutine routine;
  bool deviceOneOnly;
};

// One routine per awaited reply; each operation's module provides its own.
constexpr std::array<ReplyRoute, 6> kReplyRoutes = {{
    {PendingCommand::kDownloadStart, &OnDownloadStartReply, false},
    {PendingCommand::kWriteMain, &OnMainBlockReply, false},
    {PendingCommand::kWriteBoot, &OnBootBlockReply, false},
    {PendingCommand::kProgramBoot, &OnProgramBootReply, false},
    {PendingCommand::kProgramMain, &OnProgramBlockReply, false},
    {PendingCommand::kRead, &OnReadBlockReply, true},
}};

// A unit in off-line production reports each step as it takes it, also while a command sent
// from here awaits its reply (a Download to units that are producing). No reply is as short as
// an info packet, so one with the mark and a good sum is taken for what it is: a step to show
// and count, not a malformed reply that would fail the command.
bool IsInfoPacket(std::span<const std::uint8_t> packet) {
  return packet.size() == link::kInfoSize && packet[0] == link::kInfoMark &&
         link::InfoSumOk(packet);
}

}  // namespace

ReplyRoutine ReplyRoutineFor(PendingCommand pendingCmd, int device) {
  for (const ReplyRoute& route : kReplyRoutes) {
    if (route.pendingCmd != pendingCmd) continue;
    return route.deviceOneOnly && device != 1 ? nullptr : route.routine;
  }
  return nullptr;
}

void DispatchReply(OperationContext& ops, InfoPacketTaker& idle, DeviceChannel& channel,
                   const link::ReceivedFrame& frame) {
  if (frame.result != link::kResultOk) {
    if (channel.PendingCmd != PendingCommand::kIdle) {
      EndOperation(channel, OutcomeKind::kDecodeError, frame.result, ops.report);
    }
    return;
  }
  const std::span<const std::uint8_t> packet = frame.packet;
  const ReplyRoutine routine = channel.PendingCmd == PendingCommand::kIdle || IsInfoPacket(packet)
                                   ? nullptr
                                   : ReplyRoutineFor(channel.PendingCmd, channel.Number);
  if (routine == nullptr) {
    idle.TakeInfoPacket(channel, packet);
    return;
  }
  routine(ops, channel, Reply{link::CheckReplyStatus(packet), packet});
}

}  // namespace velmir::gang
