// What the window tests share: memory ports for the eight channels and the frames a unit
// sends.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "gang/ui/main_window.h"
#include "link/frame.h"
#include "link/identify.h"
#include "link/packet.h"
#include "tests/support/gang_core_access.h"
#include "tests/support/memory_port.h"

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace velmir::gang::ui {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Frame(const Bytes& packet) {
  Bytes frame(link::MaxFrameSize(packet.size()));
  frame.resize(link::EncodeFrame(packet, frame));
  return frame;
}

inline Bytes IdentifyFrame(const std::string& name) {
  Bytes packet(300);
  packet.resize(link::BuildIdentifyReply(name, packet));
  return Frame(packet);
}

// A unit's short report: header, two data bytes and the check word.
inline Bytes ReportFrame(std::uint8_t command, std::uint8_t value) {
  Bytes packet(12, 0);
  packet[link::kOffCommand] = command;
  link::PutU16(packet, link::kOffDataLen, 2);
  packet[link::kOffData] = value;
  link::PutU16(packet, 10, link::PacketCrc16(std::span(packet).first(10)));
  return Frame(packet);
}

// A window over eight memory ports.
struct WindowRig {
  WindowRig() {
    PortArray pointers{};
    for (std::size_t i = 0; i < ports.size(); ++i) pointers[i] = &ports[i];
    window = std::make_unique<MainWindow>(pointers);
  }
  ~WindowRig() {
    // A box left open by a failed test must not outlive the window it reports on.
    while (QWidget* modal = QApplication::activeModalWidget()) delete modal;
    window.reset();
  }

  test::MemoryPort& Port(int channel) { return ports[static_cast<std::size_t>(channel - 1)]; }
  void Deliver(int channel, const Bytes& bytes) { Port(channel).Deliver(bytes); }

  std::array<test::MemoryPort, kChannelCount> ports;
  std::unique_ptr<MainWindow> window;
};

// The open message box, when there is one.
inline QMessageBox* OpenBox() {
  return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
}

}  // namespace velmir::gang::ui
