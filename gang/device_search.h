// Which unit sits on which channel: listing the ports, probing them, accepting identify
// replies and losing a unit when its port hangs up.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "gang/channel/station_layout.h"
#include "gang/core_state.h"
#include "link/frame_receiver.h"

namespace velmir::gang {

// "Fresh Device": closes every port, forgets every unit, greys every gauge out and lists
// the ports again, without probing them.
void FreshDevices(CoreState& core);

// "Connnect Device": closes every port, lists the ports again and probes one per channel in
// list order. Replies are taken later, as they arrive, by HandleIdentifyReply. An error
// raised by opening a port ends the search there and is shown in an error box.
void SearchDevices(CoreState& core);

// Which channel probes which listed port: without a layout the n-th port is channel n (up to
// eight); with one, each port its layout knows goes to its channel and the others fill the
// channels the layout leaves free, in list order. In channel order.
std::vector<std::pair<int, link::ListedPort>> AssignChannels(
    const StationLayout& layout, const std::vector<link::ListedPort>& ports);

// Probes the port on the channel: "Checking Device" line, open, identify request. False when
// opening raised an error (shown in an error box).
bool ProbePort(CoreState& core, DeviceChannel& channel, const link::ListedPort& port);

// A frame on a channel that is not connected yet, as its receive path decoded it.
void HandleIdentifyReply(CoreState& core, DeviceChannel& channel, const link::ReceivedFrame& frame);

// The channel's port was lost: close it, forget the unit, grey its gauge out, say so in a
// device line that names the port, take the port off the list, and stop naming the unit on
// the panel.
void HandleHangup(CoreState& core, DeviceChannel& channel);

}  // namespace velmir::gang
