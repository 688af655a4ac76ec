// A wizard core on an in-memory port with a shell that records every effect, a clock the
// test moves by hand, and boxes that wait in `boxes` until the test closes them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "link/frame.h"
#include "link/identify.h"
#include "link/packet.h"
#include "link/port_listing.h"
#include "link/unit_protocol.h"
#include "tests/support/memory_port.h"
#include "upgrade/shell.h"
#include "upgrade/wizard_core.h"

namespace velmir::upgrade::testing {

using Bytes = std::vector<std::uint8_t>;

struct RecordedBox {
  BoxKind kind;
  std::string text;
  std::function<void()> onClosed;
};

class FakeShell : public Shell {
 public:
  void CaptionChanged(std::string_view text) override { caption = text; }
  void PaneLineAdded(std::string_view line) override { paneLines.emplace_back(line); }
  void PaneCleared() override { paneLines.clear(); }
  void DevLabelChanged(std::string_view text) override { devLabel = text; }
  void OperationButtonsEnabled(bool enabled) override { buttonsEnabled = enabled; }
  void GaugeChanged(int, const GaugeView& view) override { gauge = view; }
  void PortBoxChanged(const PortBox& box) override { portBox = box; }
  void ShowMessageBox(BoxKind kind, std::string_view text,
                      std::function<void()> onClosed) override {
    events.push_back("box");
    boxes.push_back({kind, std::string(text), std::move(onClosed)});
  }
  void Beep() override { events.push_back("beep"); }
  void OperationEnded(const Outcome& outcome) override { outcomes.push_back(outcome); }
  std::vector<link::ListedPort> ListSerialPorts() override {
    std::vector<link::ListedPort> listed;
    for (const std::string& name : ports) listed.push_back({name, {}, {}});
    return listed;
  }
  std::chrono::steady_clock::time_point SteadyNow() override { return now; }

  // What the test sets.
  std::vector<std::string> ports;  // what the port listing finds, in table order
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};

  // What the test observes.
  std::string caption;
  std::vector<std::string> paneLines;
  std::string devLabel;
  bool buttonsEnabled = false;
  GaugeView gauge;
  PortBox portBox;
  std::vector<RecordedBox> boxes;
  std::vector<Outcome> outcomes;    // every ended operation, in order
  std::vector<std::string> events;  // "beep" and "box" in the order they came
};

inline Bytes Frame(std::span<const std::uint8_t> packet) {
  Bytes frame(link::MaxFrameSize(packet.size()));
  frame.resize(link::EncodeFrame(packet, frame));
  return frame;
}

inline Bytes IdentifyFrame(const std::string& name) {
  Bytes packet(300);
  packet.resize(link::BuildIdentifyReply(name, packet));
  return Frame(packet);
}

// A reply packet with its check word appended.
inline Bytes WithCheckWord(Bytes packet) {
  const std::uint16_t word = link::PacketCrc16(packet);
  packet.push_back(static_cast<std::uint8_t>(word & 0xFF));
  packet.push_back(static_cast<std::uint8_t>(word >> 8));
  return packet;
}

// A status reply as a unit sends it: the request's code and Param, DataLen 1, the status.
inline Bytes StatusReply(std::uint8_t command, std::uint16_t param, std::uint8_t status) {
  Bytes packet(9, 0);
  packet[link::kOffCommand] = command;
  link::PutU16(packet, link::kOffParam, param);
  link::PutU16(packet, link::kOffDataLen, 1);
  packet[link::kOffData] = status;
  return Frame(WithCheckWord(packet));
}

// A verify reply carrying v8, v10, v24 and v26.
inline Bytes VerifyReply(std::uint16_t v8, std::uint16_t v10, std::uint16_t v24,
                         std::uint16_t v26) {
  Bytes packet(link::kHeaderSize + link::kFwVerifyReplyDataLen, 0);
  packet[link::kOffCommand] = link::kCmdFwVerify;
  link::PutU16(packet, link::kOffParam, link::kFwEndAddr);
  link::PutU16(packet, link::kOffDataLen, link::kFwVerifyReplyDataLen);
  link::PutU16(packet, 8, v8);
  link::PutU16(packet, 10, v10);
  link::PutU16(packet, 24, v24);
  link::PutU16(packet, 26, v26);
  return Frame(WithCheckWord(packet));
}

// Decodes one written frame back into its packet (check word included).
inline Bytes Unframe(const Bytes& frame) {
  Bytes source = frame;
  std::size_t sourceLen = source.size();
  Bytes packet(link::kPacketBufSize);
  std::size_t packetLen = 0;
  if (link::DecodeFrame(source.data(), sourceLen, packet, packetLen) != link::kResultOk) return {};
  packet.resize(packetLen);
  return packet;
}

struct WizardRig {
  WizardRig() : core(shell, port) {}

  // Start-up with the given ports listed, and the unit on the first (in text order)
  // answering with name.
  void StartWithUnit(const std::string& name = "Velmir200-MT V14",
                     std::vector<std::string> ports = {"sim1"}) {
    shell.ports = std::move(ports);
    core.Start();
    port.Deliver(IdentifyFrame(name));
  }

  // Closes the oldest open box as the operator would.
  void CloseBox() {
    RecordedBox box = std::move(shell.boxes.front());
    shell.boxes.erase(shell.boxes.begin());
    if (box.onClosed) box.onClosed();
  }

  void Advance(std::chrono::milliseconds by) {
    shell.now += by;
    core.Tick();
  }

  // The packets written since the test last looked, decoded.
  std::vector<Bytes> TakeWritten() {
    std::vector<Bytes> packets;
    for (std::size_t i = seen; i < port.writes.size(); ++i)
      packets.push_back(Unframe(port.writes[i]));
    seen = port.writes.size();
    return packets;
  }

  FakeShell shell;
  test::MemoryPort port;
  WizardCore core;
  std::size_t seen = 0;
};

}  // namespace velmir::upgrade::testing
