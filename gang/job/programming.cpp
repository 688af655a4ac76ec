/*
 * Drives one chip's programming from the PC, one request per successful reply. The chain starts
 * either with the bootloader or directly with the main data, and both ways meet in StartMainPhase.
 * From there OnProgramBlockReply repeats until AdvanceBlock reports no block left.
 */
#include "gang/job/programming.h"

#include <string>

#include "gang/job/device_report.h"
#include "gang/job/requests.h"
#include "link/unit_protocol.h"

namespace velmir::gang {
namespace {

void SendNextProgramBlock(OperationContext& ops, DeviceChannel& channel) {
  SentOrFailed(channel, SendProgramBlock(channel, ops.job, channel.CurrentBlock, ops.random),
               ops.report);
}

// The caller must have set PendingCmd to kProgramMain, as this sets only the progress and sends
// block 0.
void StartMainPhase(OperationContext& ops, DeviceChannel& channel) {
  StartDeviceProgress(channel, ops.job.chip.MemSizeKB, ops.job.chip.MemSizeKB, ops.report);
  SendNextProgramBlock(ops, channel);
}

}  // namespace

void StartBootProgramming(OperationContext& ops, DeviceChannel& channel) {
  channel.PendingCmd = PendingCommand::kProgramBoot;
  ops.report.InfoLine("Device " + std::to_string(channel.Number) +
                      " : Start Chip Bootloader Programming......");
  // The gauge covers the single bootloader block. CurrentBlock and EndBlock are set again by
  // StartMainPhase before any block is counted.
  StartDeviceProgress(channel, link::kJobBlockKb, ops.job.chip.MemSizeKB, ops.report);
  SentOrFailed(channel, SendProgramBoot(channel, ops.job, ops.random), ops.report);
}

void StartMainProgramming(OperationContext& ops, DeviceChannel& channel) {
  channel.PendingCmd = PendingCommand::kProgramMain;
  ops.report.InfoLine("Device " + std::to_string(channel.Number) +
                      " : Start Chip Main Data Programming......");
  StartMainPhase(ops, channel);
}

void OnProgramBootReply(OperationContext& ops, DeviceChannel& channel, const Reply& reply) {
  if (!ReplySucceeded(reply.status)) return FailOperation(channel, reply.status, ops.report);
  channel.PendingCmd = PendingCommand::kProgramMain;
  ops.report.DeviceLine(channel.Number, "Start Chip Main Data Programming......");
  StartMainPhase(ops, channel);
}

void OnProgramBlockReply(OperationContext& ops, DeviceChannel& channel, const Reply& reply) {
  if (!ReplySucceeded(reply.status)) return FailOperation(channel, reply.status, ops.report);
  if (AdvanceBlock(channel, ops.report)) return SendNextProgramBlock(ops, channel);
  // The operation is closed before the end command is sent, so the channel no longer awaits a
  // programming reply by then.
  EndOperationOk(channel, ops.report);
  SendControl(channel, link::kCmdEndProgram);
  // Reached only after the last block succeeded. The counter is shared by all channels: if devices
  // 1 and 2 finish in turn from 0, their lines show 1 and 2.
  ++ops.programCounter;
  ops.report.DeviceLine(channel.Number, "Counter : " + std::to_string(ops.programCounter));
}

}  // namespace velmir::gang
