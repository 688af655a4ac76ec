/*
 * Reads device 1's chip into AppBuffer, asking for the next block only after the last one was
 * checked and stored. Blocks go straight into the buffer, so those already copied stay there if a
 * later one fails. The records describing the image change only in TakeChipAsImage, after the
 * final block.
 */
#include "gang/job/read_chip.h"

#include <algorithm>

#include "gang/chips/app_image.h"
#include "gang/chips/hex_rows.h"
#include "gang/job/device_report.h"
#include "gang/job/requests.h"
#include "link/packet.h"
#include "link/unit_protocol.h"

namespace velmir::gang {
namespace {

constexpr std::uint16_t kReadReplyTicks = 2000;

// Both the packet's real size and its own length field must match, as the copy takes a full block
// from it.
bool IsOneBlock(std::span<const std::uint8_t> packet) {
  return packet.size() == link::kHeaderSize + link::kJobBlockSize + link::kCheckWordSize &&
         link::GetU16(packet, link::kOffDataLen) == link::kReadReplyDataLen;
}

void SendNextRead(OperationContext& ops, DeviceChannel& channel) {
  SentOrFailed(channel, SendReadBlock(channel, ops.job, channel.CurrentBlock, ops.random),
               ops.report);
}

// The buffer now holds the chip: it is the image, over the chip's whole size.
void TakeChipAsImage(OperationContext& ops) {
  ChipReadTarget& target = ops.readTarget;
  target.image.ImageLoaded = 1;
  // Must precede ApplyChipRange, which works from chip; the checksums and the row count then use
  // the range it sets.
  target.chip.MemSizeKB = target.chip.ChipSizeKB;
  ApplyChipRange(target.chip, target.range);
  ComputeImageChecksums(target.image, target.range, ops.report);
  ops.report.ImageViewChanged(ImageViewRows(target.range));
}

}  // namespace

void StartChipRead(OperationContext& ops, DeviceChannel& channel) {
  channel.RxCount = 0;
  channel.PendingCmd = PendingCommand::kRead;
  ops.report.InfoLine("Device 1 : Read Chip Memory......");
  const std::uint16_t chipKb = ops.job.chip.ChipSizeKB;
  StartDeviceProgress(channel, chipKb, chipKb, ops.report);
  SendNextRead(ops, channel);
}

void OnReadBlockReply(OperationContext& ops, DeviceChannel& channel, const Reply& reply) {
  if (!ReplySucceeded(reply.status)) return FailOperation(channel, reply.status, ops.report);
  if (!IsOneBlock(reply.packet)) {
    return FailOperation(channel, link::kUnitReadDataError, ops.report);
  }
  // Replaces the operation time-out set by StartDeviceProgress once the first valid block has
  // arrived.
  channel.TimeoutTicks = kReadReplyTicks;
  auto& buffer = ops.readTarget.image.AppBuffer;
  // CurrentBlock counts KB, so 32 means byte offset 32768.
  const std::size_t at = std::size_t{channel.CurrentBlock} * 1024;
  // The end of the block is checked before copying, so a chip size larger than the buffer ends the
  // read instead of writing past it.
  if (at + link::kJobBlockSize > buffer.size()) {
    return FailOperation(channel, link::kUnitReadDataError, ops.report);
  }
  std::copy_n(reply.packet.begin() + link::kOffData, link::kJobBlockSize, buffer.begin() + at);
  if (AdvanceBlock(channel, ops.report)) return SendNextRead(ops, channel);
  ops.report.DeviceLine(channel.Number, "Chip Data Read out success!");
  EndOperationOk(channel, ops.report);
  TakeChipAsImage(ops);
}

}  // namespace velmir::gang
