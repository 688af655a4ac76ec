/*
 * Drives a firmware upgrade over a serial port as a state machine moved on by button handlers,
 * received frames and a timer. Received bytes go through the receive path to TakeFrame, which
 * reads a packet as an identify answer until a unit is found and as a reply to the running
 * operation after that. Start has to come before Upgrade or Verify, since it loads the addresses
 * and checksums they use. One packet buffer serves both requests and decoded replies, so a new
 * request overwrites the reply it follows. Both operations finish in EndOperation.
 */
#include "upgrade/wizard_core.h"

#include <strings.h>
#include <algorithm>
#include <cstdio>
#include <utility>

#include "link/frame.h"
#include "link/identify.h"
#include "link/send.h"
#include "link/unit_protocol.h"
#include "upgrade/fw_packets.h"
#include "upgrade/outcome_view.h"
#include "upgrade/ug_result.h"

namespace velmir::upgrade {
namespace {

// Pads to four upper-case digits, so 0x1A2 gives "01A2" and the banner's columns stay aligned.
std::string Hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

// The port box is a sorted list: names in text order, so COM10 comes before COM3. Case is
// ignored as a list box ignores it; names that differ only in case keep a fixed order.
void SortAsText(std::vector<std::string>& names) {
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const int folded = ::strcasecmp(a.c_str(), b.c_str());
    // Equal when folded, so the plain comparison decides: "COM3" goes before "com3", as upper case
    // has the lower codes.
    return folded != 0 ? folded < 0 : a < b;
  });
}

}  // namespace

WizardCore::WizardCore(Shell& shell, link::SerialPort& port) : shell_(shell), port_(port) {
  port_.OnReceiveData = [this](std::span<const std::uint8_t> chunk) { Receive(chunk); };
  port_.OnRequestHangup = [this] { PortLost(); };
}

// The callbacks hold this and the port outlives the core, so they are taken off before the members
// go.
WizardCore::~WizardCore() {
  port_.OnReceiveData = nullptr;
  port_.OnRequestHangup = nullptr;
}

// ---- Window events ----------------------------------------------------------------------

void WizardCore::Start() {
  shell_.CaptionChanged(kShownCaption);
  AddPaneLine(" *----------------------------------------------------*");
  AddPaneLine(" *     Velmir200MT Firmware Upgrade, 2020-04-01       *");
  AddPaneLine(" *         Add Chip Support for MT5727/5728           *");
  AddPaneLine(" *                                                    *");
  AddPaneLine(" *           更新区 CheckSum 1 = 0x" + Hex4(link::kExpCheckSum1) +
              "               *");
  AddPaneLine(" *           更新区 CheckSum 2 = 0x" + Hex4(link::kExpCheckSum2) +
              "               *");
  AddPaneLine(" *----------------------------------------------------*");
  AddPaneLine("");

  expCheckSum2_ = link::kExpCheckSum2;
  expCheckSum1_ = link::kExpCheckSum1;
  fwStartAddr_ = link::kFwStartAddr;
  fwEndAddr_ = link::kFwEndAddr;

  // The search comes last because opening the port can throw, and by then the banner and the
  // expected values are in place.
  SearchDevice();
}

void WizardCore::SearchDevice() {
  comboBoxCOM_.items.clear();
  receivePath_.Clear();
  SetGauge(0, gauge_.maximum, false);
  port_.Close();
  FillPortBox();
  if (comboBoxCOM_.items.empty()) return;

  // The first name in text order, whichever the operator picked.
  const std::string first = comboBoxCOM_.items.front();
  // Reset before the port opens, so that the answer to the identify request goes to ChkUgIdentify
  // and not to HdlUgReply.
  deviceFound_ = false;
  SetDevLabel(kSearchingCaption);
  AddPaneLine("> Checking Device In " + first + "............");
  port_.SetCommName(first);
  // Opening returns once the port is ready, so the identify request can go out at once.
  port_.Open();
  if (port_.IsOpen()) link::SendIdentify(port_);
}

// Leaves the port closed and the buttons off; they come on again when a later search finds a unit.
void WizardCore::RefreshPorts() {
  SetButtonsEnabled(false);
  deviceFound_ = false;
  comboBoxCOM_.items.clear();
  port_.Close();
  FillPortBox();
}

void WizardCore::Upgrade() {
  curBlockAddr_ = fwStartAddr_;
  const int span = fwEndAddr_ - fwStartAddr_;
  // Rounds up so that a partial last block counts: with a step of 512, a span of 1025 would give 2
  // + 1 = 3 blocks.
  blockCount_ = static_cast<std::uint16_t>(span / link::kFwBlockStep +
                                           (span % link::kFwBlockStep > 0 ? 1 : 0));
  ugState_ = kUgUpgrading;
  UgGaugeStart(2, blockCount_);
  SendFwBlock(curBlockAddr_);
}

void WizardCore::Verify() {
  ugState_ = kUgVerifying;
  UgGaugeStart(10, 100);
  SendFwVerify(fwEndAddr_);
}

void WizardCore::ClosePort() {
  port_.Close();
}

void WizardCore::Close() {
  port_.Close();
}

void WizardCore::ClearPane() {
  paneLines_.clear();
  shell_.PaneCleared();
}

void WizardCore::Tick() {
  // A search runs in the idle state, so this limit does not apply to it. For an operation, 4999 ms
  // after the request still waits and 5000 ms ends it.
  if (ugState_ == kUgIdle) return;
  if (shell_.SteadyNow() - requestSentAt_ < kReplyTimeout) return;
  EndOperation(OutcomeKind::kTimedOut, kUgTimeout);
}

// ---- Port events ------------------------------------------------------------------------

void WizardCore::Receive(std::span<const std::uint8_t> chunk) {
  receivePath_.Receive(chunk, *this);
}

void WizardCore::TakeFrame(int, const link::ReceivedFrame& frame) {
  // The receive path decoded the frame into packetBuf_.
  packetLen_ = frame.packet.size();
  if (frame.result != link::kResultOk) return;  // a frame that does not decode is ignored
  if (deviceFound_) {
    HdlUgReply();
  } else {
    ChkUgIdentify();
  }
}

// Takes the lost name out of the list and clears the box's text if it showed that name. The
// operation state is not touched here, so a request still awaiting its reply ends through Tick.
void WizardCore::PortLost() {
  // The lost port is the one the search opened, the first of the list.
  auto& items = comboBoxCOM_.items;
  const auto lost = std::find(items.begin(), items.end(), port_.CommName());
  if (lost == items.end()) return;
  if (comboBoxCOM_.text == *lost) comboBoxCOM_.text.clear();
  items.erase(lost);
  shell_.PortBoxChanged(comboBoxCOM_);
}

// ---- Replies ----------------------------------------------------------------------------

void WizardCore::ChkUgIdentify() {
  const auto packet = std::span<const std::uint8_t>(packetBuf_).first(packetLen_);
  std::string name = link::kWizardDeviceName;
  if (link::MatchDeviceName(packet, name) != 0) {
    name = link::kGangDeviceName;
    // MatchDeviceName gives 0 for a match. A packet that fits neither name is dropped, and the
    // search stays open for the next frame.
    if (link::MatchDeviceName(packet, name) != 0) return;
  }
  ugState_ = kUgIdle;
  // From here on TakeFrame sends packets to HdlUgReply.
  deviceFound_ = true;
  SetButtonsEnabled(true);
  SetDevLabel(name);
  AddUgInfo("Find Device : " + name + "!");
  shell_.OperationEnded({kWizardChannel, Operation::kSearch, OutcomeKind::kOk, 0});
}

void WizardCore::HdlUgReply() {
  // With nothing awaited (an operation ended, by time-out too) a reply is late or stray.
  if (ugState_ == kUgIdle) return;
  const std::uint8_t result =
      link::CheckReplyStatus(std::span<const std::uint8_t>(packetBuf_).first(packetLen_));
  // Both good status values let the operation go on; any other ends it at once, with the unit's
  // own status as the outcome's code.
  if (result != link::kUnitOk && result != link::kUnitOkAlt) {
    EndOperation(OutcomeKind::kUnitStatus, result);
    return;
  }
  if (ugState_ == kUgVerifying) {
    ChkUgVerify();
  } else if (ugState_ == kUgUpgrading) {
    SendNextFwBlock(result);
  }
}

void WizardCore::SendFwBlock(std::uint16_t address) {
  const std::size_t len =
      BuildFwBlockPacket(address, blockCount_, link::CarriedFwImage(), packetBuf_);
  // The wait is timed even when no packet could be built. Nothing is sent in that case, and Tick
  // ends the operation after the time-out.
  RequestSent();
  if (len > 0) link::SendPacket(port_, packetBuf_, len, txFrameBuf_);
}

void WizardCore::SendNextFwBlock(std::uint8_t result) {
  if (result == link::kUnitOk || result == link::kUnitOkAlt) {
    curBlockAddr_ = static_cast<std::uint16_t>(curBlockAddr_ + link::kFwBlockStep);
    // The address has 16 bits, so a step past 0xFFFF can land on 0, which is below the end
    // address. The test for 0 stops the transfer there instead of starting over.
    if (curBlockAddr_ < fwEndAddr_ && curBlockAddr_ != 0) {
      SendFwBlock(curBlockAddr_);
      return;
    }
    EndOperation(OutcomeKind::kOk, kUgSuccess);
    return;
  }
  EndOperation(OutcomeKind::kUnitStatus, result);
}

void WizardCore::SendFwVerify(std::uint16_t address) {
  const std::size_t len = BuildFwVerifyPacket(address, packetBuf_);
  RequestSent();
  link::SendPacket(port_, packetBuf_, len, txFrameBuf_);
}

void WizardCore::ChkUgVerify() {
  const bool passed = FwVerifyPasses(std::span<const std::uint8_t>(packetBuf_).first(packetLen_),
                                     expCheckSum1_, expCheckSum2_);
  // The unit's checksums differ from the carried image's: a failed check, told by its code.
  if (passed) {
    EndOperation(OutcomeKind::kOk, kUgSuccess);
  } else {
    EndOperation(OutcomeKind::kUnitStatus, kUgChecksumsDiffer);
  }
}

// Restarts the reply limit for each request, so the time-out covers a single block and not the
// whole upgrade.
void WizardCore::RequestSent() {
  requestSentAt_ = shell_.SteadyNow();
}

// ---- What the window shows --------------------------------------------------------------

void WizardCore::AddPaneLine(std::string line) {
  // The shell gets the line first because the next statement moves it away.
  shell_.PaneLineAdded(line);
  paneLines_.push_back(std::move(line));
}

void WizardCore::AddUgInfo(std::string_view text) {
  AddPaneLine("> " + std::string(text));
}

void WizardCore::SetDevLabel(std::string_view text) {
  devLabel_ = text;
  shell_.DevLabelChanged(devLabel_);
}

void WizardCore::SetButtonsEnabled(bool enabled) {
  buttonsEnabled_ = enabled;
  shell_.OperationButtonsEnabled(enabled);
}

void WizardCore::FillPortBox() {
  const std::vector<std::string> names = link::PortNames(shell_.ListSerialPorts());
  comboBoxCOM_.items.insert(comboBoxCOM_.items.end(), names.begin(), names.end());
  // The text is taken before the sort, so it is the last port as listed. Listed as COM3, COM10,
  // COM4, the box shows COM4 while its items become COM10, COM3, COM4, and a search opens COM10.
  comboBoxCOM_.text = comboBoxCOM_.items.empty() ? kNoDeviceAvailable : comboBoxCOM_.items.back();
  SortAsText(comboBoxCOM_.items);
  shell_.PortBoxChanged(comboBoxCOM_);
}

// The position is set first and the maximum second; the position never leaves the range.
void WizardCore::SetGauge(int position, int maximum, bool red) {
  // The old maximum limits the new position: with a maximum of 3, a call for 10 of 100 shows 3 of
  // 100. The maximum is kept at 0 or more, which std::clamp needs for a valid range.
  gauge_.position = std::clamp(position, 0, gauge_.maximum);
  gauge_.maximum = std::max(maximum, 0);
  gauge_.position = std::min(gauge_.position, gauge_.maximum);
  gauge_.red = red;
  shell_.GaugeChanged(kWizardChannel, gauge_);
}

void WizardCore::UgGaugeStart(int position, int maximum) {
  SetGauge(position, maximum, false);
}

// Needs the state of the running operation, since it tells a verification from an upgrade; hence
// the outcome is built before the state goes idle. Once idle, late replies are ignored and Tick
// does nothing, so an operation ends once.
void WizardCore::EndOperation(OutcomeKind kind, std::uint8_t code) {
  const Outcome outcome{kWizardChannel,
                        ugState_ == kUgVerifying ? Operation::kVerify : Operation::kUpgrade, kind,
                        code};
  const OutcomeView view = ViewOf(outcome);
  ugState_ = kUgIdle;
  receivePath_.Clear();
  SetGauge(gauge_.maximum, gauge_.maximum, view.gaugeRed);
  if (view.beep) shell_.Beep();
  // The pane line is added by the box's closing callback, not here.
  shell_.ShowMessageBox(view.box, view.text, [this, text = view.text] { AddUgInfo(text); });
  shell_.OperationEnded(outcome);
}

}  // namespace velmir::upgrade
