#include "gang/reply_dispatch.h"

#include <array>
#include <span>

#include "gang/device_report.h"
#include "link/frame.h"
#include "link/packet.h"

namespace velmir::gang {
namespace {

struct ReplyRoute {
  std::uint8_t pendingCmd;
  ReplyRoutine routine;
};

// One routine per awaited reply. The operations fill in their routines as they land; until
// then an awaited reply is treated like any packet of an idle channel.
constexpr std::array<ReplyRoute, 6> kReplyRoutes = {{
    {PendDownloadStart, nullptr},  // download start accepted
    {PendWriteMain, nullptr},      // application block stored
    {PendWriteBoot, nullptr},      // bootloader block stored
    {PendProgramBoot, nullptr},    // chip bootloader programmed
    {PendProgramMain, nullptr},    // chip block programmed
    {PendRead, nullptr},           // chip block read back (device 1)
}};

void HandInfoPacket(CoreState& core, DeviceChannel& channel, std::size_t packetLen) {
  if (core.infoPacketHook) {
    core.infoPacketHook(channel.Number,
                        std::span<const std::uint8_t>(channel.PacketBuf.data(), packetLen));
  }
}

}  // namespace

ReplyRoutine ReplyRoutineFor(std::uint8_t pendingCmd) {
  for (const ReplyRoute& route : kReplyRoutes) {
    if (route.pendingCmd == pendingCmd) return route.routine;
  }
  return nullptr;
}

void DispatchReply(CoreState& core, DeviceChannel& channel, std::size_t frameLen) {
  std::size_t sourceLen = frameLen;
  std::size_t packetLen = 0;
  const std::uint8_t decoded =
      link::DecodeFrame(channel.FrameBuf.data(), sourceLen, channel.PacketBuf, packetLen);
  if (decoded != link::kResultOk) {
    if (channel.PendingCmd != PendIdle) {
      ReportDeviceResult(core, channel.Number, true);
      ShowDeviceStatus(core, channel.Number, decoded);
    }
    return;
  }
  if (channel.PendingCmd == PendIdle) {
    HandInfoPacket(core, channel, packetLen);
    return;
  }
  const std::uint8_t status =
      link::CheckReplyStatus(std::span<const std::uint8_t>(channel.PacketBuf.data(), packetLen));
  if (ReplyRoutine routine = ReplyRoutineFor(channel.PendingCmd)) {
    routine(core, channel, status);
  } else {
    HandInfoPacket(core, channel, packetLen);
  }
}

}  // namespace velmir::gang
