// Which unit belongs on which channel of a station: a saved layout makes the device search
// put each unit on its own channel whatever order the system lists the ports in.
//
// A unit is known by the key of its port (UnitKey): its USB serial number when it has one,
// else the physical port its cable is in, and a registered port by its name. The file holds
// one "<channel> <key>" line per channel, channels 1 to 8; blank lines and lines starting
// with '#' are skipped.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "gang/channel/channel.h"
#include "link/port_listing.h"

namespace velmir::gang {

// "serial:A50285BI", "path:pci-0000:00:14.0-usb-0:2:1.0", "port:sim1"; empty for a port
// that has none of them.
std::string UnitKey(const link::ListedPort& port);

struct StationLayout {
  std::array<std::string, kChannelCount> keys;  // keys[0] is channel 1's; empty: none

  bool Empty() const;
  // The channel (1..8) the layout gives the key, or 0.
  int ChannelOf(std::string_view key) const;
};

// The layout's text, as SaveStationLayout writes it.
std::string StationLayoutText(const StationLayout& layout);

// Parses a layout; nullopt with *error set ("line 3: ...") when a line is not "<1..8> <key>",
// names a channel twice or gives one key two channels.
std::optional<StationLayout> ParseStationLayout(std::string_view text, std::string* error);

// Reads and parses the file; the error names the file and what is wrong with it.
std::optional<StationLayout> LoadStationLayout(const std::filesystem::path& file,
                                               std::string* error);
// Writes the file through the safe writer; "" or what failed, with the system's reason.
std::string SaveStationLayout(const std::filesystem::path& file, const StationLayout& layout);

}  // namespace velmir::gang
