// The gang programmer's core: eight device channels, the information pane, the device
// search and everything the main window's handlers do, without any window.
//
// The window owns the eight ports and the Shell, builds one GangCore, binds its controls to
// the handlers below and forwards its 10 ms timer to Timer1Timer(). Every call must come
// from the thread that owns the ports. Handlers never block and never sleep.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gang/app_image.h"
#include "gang/bootloader.h"
#include "gang/channel.h"
#include "gang/chip_catalogue.h"
#include "gang/reporter.h"
#include "gang/shell.h"
#include "link/serial_port.h"

namespace velmir::gang {

// kChannelCount comes from gang/channel.h.

class GangCore : public Reporter {
 public:
  // ports[0] is channel 1's port. The core binds their events; they must outlive it.
  GangCore(Shell& shell, std::array<link::SerialPort*, kChannelCount> ports);
  ~GangCore() override;
  GangCore(const GangCore&) = delete;
  GangCore& operator=(const GangCore&) = delete;

  // Window events.
  void FormShow(const std::string& startDir);
  void BitBtnFreshClick();
  void BitBtnFindCOMClick();
  void ComboBoxCOMChange(const std::string& portName);
  void Timer1Timer();
  void SpdBtnExitClick();  // closes the ports; the window then closes and calls FormClose
  void FormClose();        // closes the ports and writes the run log

  // The chip dialog's OK, and a double click on a chip: the chip parameters follow the
  // series chosen in the list and the name in the edit.
  void ConfirmChip(std::size_t seriesIndex, std::string_view typedName);
  // The main window's part of a new chip, run when the name MCUNameEdit shows has changed:
  // clears the image and bootloader flags, derives the range and loads the chip's
  // bootloader. The window applies the returned view.
  ChipChangeView MCUNameEditChange();

  // Loads the file the open dialog returned into the image buffer, measures and checksums
  // it. True when the file was read: the window then shows ImageViewRows(Range()) rows;
  // false empties the view (the operator has been told why).
  bool LoadAppImage(const std::filesystem::path& file);
  // "&Save APP Data To File" once the save dialog has run (nullopt: cancelled). The window
  // asks only while an image is loaded; without one the file is ignored.
  void SaveAppImage(const std::optional<std::filesystem::path>& file);
  // The hidden "Save Bootloader Data to File": always 4096 bytes; nothing on cancel.
  void SaveBootloader(const std::optional<std::filesystem::path>& file);

  // What the views and the later operations read.
  const TChipParams& Chip() const;
  const RangeFields& Range() const;
  const AppImage& Image() const;
  const Bootloader& Boot() const;

  // The information pane.
  void AddInfoLine(std::string_view text);
  void AddDeviceLine(int device, std::string_view text);
  const std::vector<std::string>& PaneLines() const;
  void ClearPane();

  // Reporter.
  void InfoLine(std::string_view text) override { AddInfoLine(text); }
  void EmptyLine() override;
  void MessageBox(std::string_view text) override;

  const DeviceChannel& Channel(int number) const;  // 1..8
  const std::string& StartDir() const;

  // What the window shows besides the pane.
  const link::PortBox& ComboBoxCOM() const;
  const std::string& InfoPanelCaption() const;
  const std::string& ChosenPortName() const;  // stored by ComboBoxCOMChange

  // Per-device reporting, used by the operations and the timer.
  // Starts an operation phase: Busy, a fresh time-out, gauge at 3 of maximum, blue.
  void StartDeviceProgress(int device, std::uint16_t maximum);
  // Ends an operation: idle, full gauge (red when failed), "Operation Failed!"/"Success!".
  void ReportDeviceResult(int device, bool failed);
  // The text of a failure code in an error box, and in the pane once the box is closed.
  void ShowDeviceStatus(int device, std::uint8_t code);
  // What the channel waits for next (the operation starters set it).
  void SetPendingCmd(int device, std::uint8_t pendingCmd);

  // Receives every decoded packet of a connected channel that awaits no reply (the units'
  // progress reports). Until production progress lands, nothing else looks at them.
  using InfoPacketHook = std::function<void(int device, std::span<const std::uint8_t> packet)>;
  void SetInfoPacketHook(InfoPacketHook hook);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velmir::gang
