// Which unit sits on which channel, as units come and go: the port listing and the port box,
// the probes of the device search, the identify replies, the hang-ups, and the units that
// come back to the channel they had (re-attach). The hall holds one Units and hands it the
// events that concern units; what it shows goes out through the shell, the pane, the gauges
// and the production board.
//
// Re-attach: the front end watches the system for ports coming and going and calls
// PortsChanged; the ports are listed again and compared. A channel takes a new port when
//  1. its unit was lost and the port has the lost unit's key (station_layout.h: the USB serial
//     number, else the physical port, else a registered port's name); else
//  2. the station layout gives the port's key this channel; else
//  3. it is the lowest channel that never had a unit and that the layout leaves free.
// A channel whose operation still runs when its unit returns waits for the operation to end
// (by its time-out, as a lost unit's operation does) before the unit is probed; a unit that
// comes back before its old port's hang-up was read waits for that hang-up. A unit that was
// producing off-line when it was lost is sent back to off-line production once it has
// answered; its counts go on.
#pragma once

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gang/channel/channel.h"
#include "gang/channel/station_layout.h"
#include "gang/job/operation.h"
#include "gang/production/production_board.h"
#include "gang/shell/pane.h"
#include "gang/shell/shell.h"
#include "link/frame_receiver.h"
#include "link/port_listing.h"

namespace velmir::gang {

inline constexpr const char* kNoDeviceCaption = "Device = ??????";
inline constexpr const char* kSelectComPort = "Select COM Port......";
inline constexpr const char* kNoDeviceAvailable = "No Device Availiable";

// Which channel probes which listed port: without a layout the n-th port is channel n (up to
// eight); with one, each port its layout knows goes to its channel and the others fill the
// channels the layout leaves free, in list order. In channel order.
std::vector<std::pair<int, link::ListedPort>> AssignChannels(
    const StationLayout& layout, const std::vector<link::ListedPort>& ports);

class Units {
 public:
  // The channels are the hall's; gauges and outcomes go out through ops.report, a unit sent
  // back to production is started through ops.
  Units(Shell& shell, Pane& pane, std::array<DeviceChannel, kChannelCount>& channels,
        ProductionBoard& board, OperationContext& ops)
      : shell_(shell), pane_(pane), channels_(channels), board_(board), ops_(ops) {}
  Units(const Units&) = delete;
  Units& operator=(const Units&) = delete;

  // ---- The device search (device_search.cpp) ----
  // "Fresh Device": closes every port, forgets every unit, greys every gauge out and lists
  // the ports again, without probing them.
  void Fresh();
  // "Connnect Device": closes every port, lists the ports again and probes one per channel in
  // list order. Replies are taken later, as they arrive, by TakeIdentifyReply. An error
  // raised by opening a port ends the search there and is shown in an error box.
  void Search();
  // A frame on a channel that is not connected yet, as its receive path decoded it.
  void TakeIdentifyReply(DeviceChannel& channel, const link::ReceivedFrame& frame);
  // The channel's port was lost: close it, forget the unit, grey its gauge out, say so in a
  // device line that names the port, take the port off the list, and stop naming the unit on
  // the panel.
  void Hangup(DeviceChannel& channel);

  // ---- Units coming and going (reattach.cpp) ----
  // The ports have changed: list them again, probe the new ones, forget the gone ones.
  void PortsChanged();
  // From the timer: ports that wait for their channel's operation to end.
  void AttachWaiting();

  // ---- What the front ends see and set ----
  void ChoosePort(std::string portName) { chosenPortName_ = std::move(portName); }
  const std::string& ChosenPortName() const { return chosenPortName_; }
  // What the connected channels hold now.
  StationLayout CurrentLayout() const;
  // A layout in use makes the device search put each known unit on its channel.
  void UseLayout(const StationLayout& layout) { layout_ = layout; }
  const PortBox& PortList() const { return box_; }
  const std::string& InfoPanelCaption() const { return infoPanel_; }

 private:
  // What a channel remembers of the unit it had.
  struct Memory {
    std::string key;                // the key of the port the channel last probed
    bool resumeMonitoring = false;  // lost while producing off-line
  };

  DeviceChannel& Channel(int number) { return channels_[static_cast<std::size_t>(number - 1)]; }
  Memory& MemoryOf(const DeviceChannel& channel) {
    return memory_[static_cast<std::size_t>(channel.Number - 1)];
  }

  // device_search.cpp
  bool Probe(DeviceChannel& channel, const link::ListedPort& port);
  void ListPorts();
  void StartOver();
  void UnnamePanel(const DeviceChannel& lost);
  // unitChannel: the channel whose unit's name the caption is, or 0.
  void SetInfoPanel(std::string_view caption, int unitChannel = 0);
  void PublishPortBox() { shell_.PortBoxChanged(box_); }

  // reattach.cpp
  DeviceChannel* ChannelFor(const std::string& key, bool& later);
  bool Attach(const link::ListedPort& port);
  bool OpenOnAChannel(const std::string& name) const;
  void RememberProbe(DeviceChannel& channel, const link::ListedPort& port);
  void RememberLoss(DeviceChannel& channel);
  void ResumeAfterIdentify(DeviceChannel& channel);

  Shell& shell_;
  Pane& pane_;
  std::array<DeviceChannel, kChannelCount>& channels_;
  ProductionBoard& board_;
  OperationContext& ops_;

  PortBox box_;
  std::string infoPanel_ = kNoDeviceCaption;
  int panelChannel_ = 0;  // the channel whose unit the panel names; 0 when it names none
  std::string chosenPortName_;
  std::set<std::string> toldPortNotes_;  // what the pane has said about the port list
  // The last listing, what each channel had, ports waiting for their channel's operation to
  // end, and the station layout in use (empty: list order).
  std::vector<link::ListedPort> listed_;
  std::array<Memory, kChannelCount> memory_;
  std::vector<link::ListedPort> waiting_;
  StationLayout layout_;
};

}  // namespace velmir::gang
