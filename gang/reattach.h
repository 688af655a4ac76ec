// Units that come and go while the program runs: a port that appears after the search is
// probed on a channel of its own, and a unit that comes back after it was lost returns to
// the channel it had, known by its key (station_layout.h: the USB serial number, else the
// physical port, else a registered port's name).
//
// The front end watches the system for ports coming and going and calls PortsChanged; the
// core lists the ports again and compares. A channel takes a new port when
//  1. its unit was lost and the port has the lost unit's key; else
//  2. the station layout gives the port's key this channel; else
//  3. it is the lowest channel that never had a unit and that the layout leaves free.
// A channel whose operation still runs when its unit returns waits for the operation to end
// (by its time-out, as a lost unit's operation does) before the unit is probed; a unit that
// comes back before its old port's hang-up was read waits for that hang-up. A unit that
// was producing off-line when it was lost is sent back to off-line production once it has
// answered; its counts go on.
#pragma once

#include <string>
#include <vector>

#include "gang/channel/channel.h"
#include "link/port_listing.h"

namespace velmir::gang {

struct CoreState;

// What a channel remembers of the unit it had.
struct ChannelMemory {
  std::string key;                // the key of the port the channel last probed
  bool resumeMonitoring = false;  // lost while producing off-line
};

// The ports have changed: list them again, probe the new ones, forget the gone ones.
void PortsChanged(CoreState& core);
// From the timer: ports that wait for their channel's operation to end.
void AttachWaiting(CoreState& core);

// Called by the device search and the hang-up handling.
void RememberProbe(CoreState& core, DeviceChannel& channel, const link::ListedPort& port);
void RememberLoss(CoreState& core, DeviceChannel& channel);
// After an accepted identify reply: off-line production goes on where it was lost.
void ResumeAfterIdentify(CoreState& core, DeviceChannel& channel);

}  // namespace velmir::gang
