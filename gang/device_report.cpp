#include "gang/device_report.h"

#include <memory>
#include <string>
#include <utility>

#include "gang/status_text.h"

namespace velmir::gang {

void StartDeviceProgress(CoreState& core, int device, std::uint16_t maximum) {
  DeviceChannel& channel = core.Channel(device);
  channel.CurrentBlock = 0;
  channel.TimeoutTicks = ChannelTraitsOf(device).operationTicks;
  channel.Busy = true;
  channel.EndBlock = core.chip.MemSizeKB;
  SetGaugePosition(channel.Gauge, 3);
  SetGaugeMaximum(channel.Gauge, maximum);
  channel.Gauge.red = false;
  core.PublishGauge(channel);
}

void ReportDeviceResult(CoreState& core, int device, bool failed) {
  DeviceChannel& channel = core.Channel(device);
  channel.Busy = false;
  channel.PendingCmd = PendIdle;
  channel.Gauge.red = failed;
  SetGaugePosition(channel.Gauge, channel.Gauge.maximum);
  core.PublishGauge(channel);
  core.pane.AddDeviceLine(device, failed ? "Operation Failed!" : "Operation Success!");
}

void ShowDeviceStatus(CoreState& core, int device, std::uint8_t code) {
  core.Channel(device);  // validates the number before anything is shown
  std::string text = StatusText(code);
  std::weak_ptr<CoreState*> alive = core.self;
  // The pane line follows the box, as the operator acknowledges it; the other channels go
  // on in the meantime.
  core.shell.ShowMessageBox(BoxKind::kError, text, [alive = std::move(alive), device, text]() {
    if (auto self = alive.lock()) (*self)->pane.AddDeviceLine(device, text);
  });
}

}  // namespace velmir::gang
