// Auto-programming progress and production counts: the reports a unit sends while it
// programs chips on its own. DispatchReply hands over every cleanly decoded packet of a
// channel that awaits no reply of its own.
#pragma once

#include <cstdint>
#include <span>

#include "gang/channel.h"
#include "gang/operation.h"

namespace velmir::gang {

// What takes the packets of idle channels. The core's is ProductionProgress.
class InfoPacketTaker {
 public:
  virtual void TakeInfoPacket(DeviceChannel& channel, std::span<const std::uint8_t> packet) = 0;

 protected:
  ~InfoPacketTaker() = default;
};

// The production counters of the whole run and the routine that moves a channel's gauge
// and lines from its reports.
class ProductionProgress final : public InfoPacketTaker {
 public:
  explicit ProductionProgress(OperationReporter& report) : report_(report) {}

  // HandleInfoPacket for the channel. Reports are not read yet: the gauge movement, the
  // progress lines and the counts come with the production feature.
  void TakeInfoPacket(DeviceChannel& channel, std::span<const std::uint8_t> packet) override;

 private:
  [[maybe_unused]] OperationReporter& report_;
};

}  // namespace velmir::gang
