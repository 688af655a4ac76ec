// The firmware upgrade wizard's core: the search for a unit on the first listed port, the
// identify check, the block transfer of the carried image, the verification, the reply
// time-out, the gauge and the result messages, without any window.
//
// The window owns the port and the Shell, builds one WizardCore, binds its controls to the
// handlers below and forwards a periodic timer to Tick() (every 100 ms is plenty).
// Every call must come from the thread that owns the port. Handlers never block and never
// sleep. The port's events are bound by the core; the port must outlive it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/packet.h"
#include "link/port_listing.h"
#include "link/serial_port.h"
#include "upgrade/receive_path.h"
#include "upgrade/shell.h"

namespace velmir::upgrade {

inline constexpr const char* kApplicationTitle = "Velmir200EPS Firmware Upgrade";
inline constexpr const char* kDesignCaption = "Velmir200EPS Firmware Upgrade Wizard";
inline constexpr const char* kShownCaption = "Velmir200MT Firmware Upgrade Wizard - RV14";
inline constexpr const char* kDevLabelStart = "设备......";
inline constexpr const char* kSearchingCaption = "Searching Devices............";
inline constexpr const char* kPortBoxStart = "请选择通讯口......";
inline constexpr const char* kNoDeviceAvailable = "No Device Availiable";

// A request that gets no reply within this time ends with "命令执行超时".
inline constexpr std::chrono::milliseconds kReplyTimeout{5000};

// UgState values.
inline constexpr std::uint8_t kUgIdle = 0;
inline constexpr std::uint8_t kUgVerifying = 3;
inline constexpr std::uint8_t kUgUpgrading = 5;

class WizardCore : private link::FrameTaker {
 public:
  WizardCore(Shell& shell, link::SerialPort& port);
  ~WizardCore();
  WizardCore(const WizardCore&) = delete;
  WizardCore& operator=(const WizardCore&) = delete;

  // Window events. Errors that opening a port raises (link::CommsError) leave the handler
  // that opened it; the window shows their text. An upgrade and a verification each end
  // with one outcome through Shell::OperationEnded.
  void Start();         // the window is shown: the banner, then a search
  void SearchDevice();  // "Find": the identify request on the first listed port
  void RefreshPorts();  // "Refresh": the port closed and listed anew
  void Upgrade();       // the firmware's blocks to the unit
  void Verify();        // the unit's checksums against the carried image's
  void ClosePort();     // "Exit": the window then closes
  void Close();
  void ClearPane();
  void Tick();  // the reply time-out

  // Port events (bound to the port by the constructor).
  void Receive(std::span<const std::uint8_t> chunk);
  void PortLost();

  // What the window and the tests read.
  std::uint8_t UgState() const { return ugState_; }
  bool DeviceFound() const { return deviceFound_; }
  const std::vector<std::string>& PaneLines() const { return paneLines_; }
  const PortBox& PortList() const { return comboBoxCOM_; }
  const std::string& DevLabel() const { return devLabel_; }
  bool OperationButtonsEnabled() const { return buttonsEnabled_; }
  const GaugeView& Gauge() const { return gauge_; }
  std::uint16_t CurBlockAddr() const { return curBlockAddr_; }
  std::size_t PendingInput() const { return receivePath_.Pending(); }

 private:
  void TakeFrame(int channel, const link::ReceivedFrame& frame) override;
  void ChkUgIdentify();
  void HdlUgReply();
  void SendFwBlock(std::uint16_t address);
  void SendNextFwBlock(std::uint8_t result);
  void SendFwVerify(std::uint16_t address);
  void ChkUgVerify();

  void AddPaneLine(std::string line);
  void AddUgInfo(std::string_view text);
  void SetDevLabel(std::string_view text);
  void SetButtonsEnabled(bool enabled);
  void FillPortBox();
  void SetGauge(int position, int maximum, bool red);
  void UgGaugeStart(int position, int maximum);
  // Every end of an upgrade or a verification: idle, the full gauge, the result box, and
  // the outcome published (see ViewOf).
  void EndOperation(OutcomeKind kind, std::uint8_t code);
  void RequestSent();

  Shell& shell_;
  link::SerialPort& port_;

  // Wizard state.
  std::uint8_t ugState_ = kUgIdle;
  bool deviceFound_ = false;
  std::uint16_t fwStartAddr_ = 0;
  std::uint16_t fwEndAddr_ = 0;
  std::uint16_t expCheckSum1_ = 0;
  std::uint16_t expCheckSum2_ = 0;
  std::uint16_t curBlockAddr_ = 0;
  std::uint16_t blockCount_ = 0;
  std::chrono::steady_clock::time_point requestSentAt_{};

  // Buffers, allocated once: requests are built in packetBuf_ and replies decoded into it.
  std::array<std::uint8_t, link::kPacketBufSize> packetBuf_{};
  std::size_t packetLen_ = 0;
  ReceivePath receivePath_{packetBuf_};
  std::array<std::uint8_t, link::kTxFrameBufSize> txFrameBuf_{};

  // What the window shows.
  std::vector<std::string> paneLines_;
  PortBox comboBoxCOM_{{}, kPortBoxStart};
  std::string devLabel_ = kDevLabelStart;
  bool buttonsEnabled_ = false;
  GaugeView gauge_;
};

}  // namespace velmir::upgrade
