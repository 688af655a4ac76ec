// What the gang programmer's core holds, shared by the files that implement its handlers.
// Only the core's own sources include this; the window sees GangCore.
#pragma once

#include <array>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "gang/app_image.h"
#include "gang/bootloader.h"
#include "gang/channel.h"
#include "gang/chip_catalogue.h"
#include "gang/gang_core.h"
#include "gang/pane.h"
#include "gang/shell.h"
#include "link/port_table.h"

namespace velmir::gang {

inline constexpr const char* kNoDeviceCaption = "Device = ??????";
inline constexpr const char* kSelectComPort = "Select COM Port......";

struct CoreState {
  explicit CoreState(Shell& shellIn) : shell(shellIn), pane(shellIn) {}
  CoreState(const CoreState&) = delete;
  CoreState& operator=(const CoreState&) = delete;

  Shell& shell;
  std::array<DeviceChannel, kChannelCount> channels;
  Pane pane;
  link::PortBox comboBoxCOM;
  std::string infoPanel = kNoDeviceCaption;
  std::string startDir;
  std::string chosenPortName;
  std::set<std::string> toldPortNotes;  // what the pane has said about the port list
  GangCore::InfoPacketHook infoPacketHook;

  // The chosen chip, the image range and the two buffers, for the whole run. The image is
  // 1 MiB, so it lives on the heap, allocated here once.
  TChipParams chip;
  RangeFields range;
  std::unique_ptr<AppImage> image = std::make_unique<AppImage>();
  Bootloader boot;

  // Deferred work (a message box's onClosed) holds a weak reference to this and does
  // nothing once the core is gone.
  std::shared_ptr<CoreState*> self = std::make_shared<CoreState*>(this);

  DeviceChannel& Channel(int number);  // 1..8, throws std::out_of_range otherwise

  void PublishGauge(const DeviceChannel& channel) {
    shell.GaugeChanged(channel.Number, channel.Gauge);
  }
  void PublishPortBox() { shell.PortBoxChanged(comboBoxCOM); }
  void SetInfoPanel(std::string_view caption) {
    infoPanel = caption;
    shell.InfoPanelChanged(infoPanel);
  }
};

}  // namespace velmir::gang
