// The serial-port interface on top of QSerialPort.
//
// Everything the port reports reaches the owner through a posted call on the owner's
// thread, never from inside QSerialPort's own notifications, so a handler may close or
// reopen the port freely. A lost device (unplugged USB unit, pseudo-terminal whose other
// side went away) is reported once through OnRequestHangup; from then on the port reads
// and writes nothing until its owner closes it.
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

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct State;

  void HandleError(int error);
  void MarkDeviceLost();
  void SchedulePump();
  void Pump();

  QSerialPort* port_;
  std::unique_ptr<State> state_;
};

}  // namespace velmir::link
