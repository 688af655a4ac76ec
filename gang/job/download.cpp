/*
 * Runs one channel's download as a chain of requests, each sent only after the reply to the one
 * before it succeeded. PendingCmd names the awaited reply and CurrentBlock the application block
 * to send. A failed status or a refused write ends the chain through EndOperation. Success ends in
 * Finish, after the last application block or, when the chip uses a bootloader, after the
 * bootloader block.
 */
#include "gang/job/download.h"

#include <string>

#include "gang/job/device_report.h"
#include "gang/job/requests.h"
#include "link/unit_protocol.h"

namespace velmir::gang {
namespace {

void SendNextMainBlock(OperationContext& ops, DeviceChannel& channel) {
  SentOrFailed(channel, SendMainBlock(channel, ops.job, channel.CurrentBlock), ops.report);
}

// The job is stored: the unit now programs chips by itself and reports as it goes.
void Finish(OperationContext& ops, DeviceChannel& channel) {
  // Ending first leaves PendingCmd at kIdle before the unit is told to start, so that no download
  // reply is awaited any more when its own reports come.
  EndOperationOk(channel, ops.report);
  SendControl(channel, link::kCmdStartOffline);
}

}  // namespace

void StartDownload(OperationContext& ops, DeviceChannel& channel) {
  channel.RxCount = 0;
  // Set before sending, because a refused write makes EndOperation name the operation from
  // PendingCmd.
  channel.PendingCmd = PendingCommand::kDownloadStart;
  ops.report.InfoLine("Device " + std::to_string(channel.Number) + " : Download Data......");
  const std::uint16_t memKb = ops.job.chip.MemSizeKB;
  // With 64 KB the gauge runs to 66 while EndBlock stays 64.
  StartDeviceProgress(channel, static_cast<std::uint16_t>(memKb + 2), memKb, ops.report);
  SentOrFailed(channel, SendDownloadStart(channel, ops.job, ops.random), ops.report);
}

void OnDownloadStartReply(OperationContext& ops, DeviceChannel& channel, const Reply& reply) {
  if (!ReplySucceeded(reply.status)) return FailOperation(channel, reply.status, ops.report);
  ops.report.DeviceLine(channel.Number, "Start Download Main Data......");
  channel.PendingCmd = PendingCommand::kWriteMain;
  StartDeviceProgress(channel, ops.job.chip.MemSizeKB, ops.job.chip.MemSizeKB, ops.report);
  SendNextMainBlock(ops, channel);
}

void OnMainBlockReply(OperationContext& ops, DeviceChannel& channel, const Reply& reply) {
  if (!ReplySucceeded(reply.status)) return FailOperation(channel, reply.status, ops.report);
  if (AdvanceBlock(channel, ops.report)) return SendNextMainBlock(ops, channel);
  if (ops.job.chip.UseBootloader == 0) return Finish(ops, channel);
  ops.report.DeviceLine(channel.Number, "Start Download Bootloader Driver Data......");
  channel.PendingCmd = PendingCommand::kWriteBoot;
  // One block fills this gauge. The reply goes to Finish without AdvanceBlock, so EndBlock plays
  // no part in this phase.
  StartDeviceProgress(channel, link::kJobBlockKb, ops.job.chip.MemSizeKB, ops.report);
  SentOrFailed(channel, SendBootBlock(channel, ops.job), ops.report);
}

void OnBootBlockReply(OperationContext& ops, DeviceChannel& channel, const Reply& reply) {
  if (!ReplySucceeded(reply.status)) return FailOperation(channel, reply.status, ops.report);
  Finish(ops, channel);
}

}  // namespace velmir::gang
