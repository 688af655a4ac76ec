/*
 * Moves a channel between busy and idle and keeps its gauge in step. StartDeviceProgress opens a
 * phase; the endings go through ReportDeviceResult, which FailOperation and SentOrFailed call with
 * failed set. The channel's fields are changed before GaugeChanged is called, so the receiver sees
 * the new state.
 */
#include "gang/device_report.h"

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

void ReportDeviceResult(DeviceChannel& channel, bool failed, OperationReporter& report) {
  channel.Busy = false;
  channel.PendingCmd = PendIdle;
  channel.Gauge.red = failed;
  // A failed operation fills the gauge too; the colour and the line tell the two apart.
  SetGaugePosition(channel.Gauge, channel.Gauge.maximum);
  report.GaugeChanged(channel);
  report.DeviceLine(channel.Number, failed ? "Operation Failed!" : "Operation Success!");
}

void FailOperation(DeviceChannel& channel, std::uint8_t code, OperationReporter& report) {
  ReportDeviceResult(channel, true, report);
  // Comes last, so the channel is already idle when the status is shown.
  report.ShowDeviceStatus(channel.Number, code);
}

bool SentOrFailed(DeviceChannel& channel, bool sent, OperationReporter& report) {
  if (!sent) ReportDeviceResult(channel, true, report);
  return sent;
}

}  // namespace velmir::gang
