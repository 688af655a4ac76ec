/*
 * Clears the channel's receive count, pending command and gauge before the start command goes out,
 * so the unit's reports meet an idle channel.
 */
#include "gang/job/monitoring.h"

#include "gang/job/requests.h"
#include "link/unit_protocol.h"

namespace velmir::gang {

void StartMonitoring(OperationContext& ops, DeviceChannel& channel) {
  channel.RxCount = 0;
  channel.PendingCmd = PendingCommand::kIdle;
  channel.Gauge.red = false;
  SetGaugePosition(channel.Gauge, 0);
  ops.report.GaugeChanged(channel);
  SendControl(channel, link::kCmdStartOffline);
}

}  // namespace velmir::gang
