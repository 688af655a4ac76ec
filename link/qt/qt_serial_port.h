// The serial-port interface on top of QSerialPort, for the windows.
//
// QSerialPort reads and writes the device; this adapter only hands its bytes on and decides
// what its errors mean, through QSerialPort's public interface alone:
//  - Each chunk that QSerialPort announces is delivered at once from its readyRead, with no
//    extra system call: QSerialPort's read is the only one per chunk. A handler may close or
//    reopen the port.
//  - A lost device (unplugged USB unit, pseudo-terminal whose other side went away) shows up
//    as a QSerialPort read or write error; the first one is checked against the device (one
//    probe, only then) and, when the device is gone, QSerialPort is closed underneath so it
//    stops watching a descriptor that would wake it for ever. OnRequestHangup fires once,
//    from a posted call, after the data read before the loss; the port reads and writes
//    nothing more and IsOpen() stays true until the owner closes it.
//  - Line errors: the terminal marks them in the stream (link/posix/line_marks.h) and the
//    adapter reports each where it stands; errors the driver only counts are read from its
//    counters every 10 ms, and only when it keeps counters.
#pragma once

#include <QObject>
#include <memory>

#include "link/serial_port.h"

QT_BEGIN_NAMESPACE
class QSerialPort;
QT_END_NAMESPACE

namespace velmir::link {

class QtSerialPort final : public QObject, public SerialPort {
  Q_OBJECT

 public:
  explicit QtSerialPort(QObject* parent = nullptr);
  ~QtSerialPort() override;

  void Open() override;
  void Close() override;
  bool IsOpen() const override;
  bool Write(std::span<const std::uint8_t> bytes) override;

 private:
  struct State;

  void HandleError(int error);
  void Deliver();
  void ReportHangup();
  void CheckCounters();

  QSerialPort* port_;
  std::unique_ptr<State> state_;
};

}  // namespace velmir::link
