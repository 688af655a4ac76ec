/*
 * Keeps a channel's progress state and its gauge in step from the start of a phase to the end of
 * the operation. StartDeviceProgress arms the channel, AdvanceBlock moves it on by one block, and
 * EndOperation closes it with a view derived from the outcome. SentOrFailed sends a refused write
 * down that same closing path.
 */
#include "gang/job/device_report.h"

#include "gang/job/outcome_view.h"
#include "link/unit_protocol.h"

namespace velmir::gang {

void StartDeviceProgress(DeviceChannel& channel, std::uint16_t maximum, std::uint16_t memSizeKB,
                         OperationReporter& report) {
  channel.CurrentBlock = 0;
  channel.TimeoutTicks = ChannelTraitsOf(channel.Number).operationTicks;
  channel.Busy = true;
  channel.EndBlock = memSizeKB;
  SetGaugePosition(channel.Gauge, 3);
  SetGaugeMaximum(channel.Gauge, maximum);
  channel.Gauge.red = false;
  report.GaugeChanged(channel);
}

bool AdvanceBlock(DeviceChannel& channel, OperationReporter& report) {
  channel.CurrentBlock = static_cast<std::uint16_t>(channel.CurrentBlock + link::kJobBlockKb);
  SetGaugePosition(channel.Gauge, channel.CurrentBlock);
  report.GaugeChanged(channel);
  return channel.CurrentBlock < channel.EndBlock;
}

void EndOperation(DeviceChannel& channel, OutcomeKind kind, std::uint8_t code,
                  OperationReporter& report) {
  // Built before PendingCmd becomes kIdle below, since OperationOf needs the command that was
  // still pending.
  const Outcome outcome{channel.Number, OperationOf(channel.PendingCmd), kind, code};
  const OutcomeView view = ViewOf(outcome);
  if (view.infoLine != nullptr) report.InfoLine(view.infoLine);
  channel.Busy = false;
  channel.PendingCmd = PendingCommand::kIdle;
  channel.Gauge.red = view.gaugeRed;
  SetGaugePosition(channel.Gauge, channel.Gauge.maximum);
  report.GaugeChanged(channel);
  if (view.deviceLine != nullptr) report.DeviceLine(channel.Number, view.deviceLine);
  if (view.statusBox) report.ShowDeviceStatus(channel.Number, code);
  // Comes last, so that the receiver finds the channel idle and its gauge already final.
  report.OperationEnded(outcome);
}

bool SentOrFailed(DeviceChannel& channel, bool sent, OperationReporter& report) {
  if (!sent) EndOperation(channel, OutcomeKind::kWriteRefused, 0, report);
  return sent;
}

}  // namespace velmir::gang
