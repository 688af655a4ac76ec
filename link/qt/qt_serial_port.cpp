#include "link/qt/qt_serial_port.h"

#include <QMetaObject>
#include <QSerialPort>
#include <QTimer>
#include <array>
#include <optional>

#include "link/port_table.h"
#include "link/posix/line_marks.h"
#include "link/posix/low_latency.h"
#include "link/posix/terminal.h"

namespace velmir::link {

struct QtSerialPort::State {
  std::array<std::uint8_t, kMaxChunk> chunk{};
  posix::LineMarks marks;
  std::optional<posix::LineCounters> counters;
  QTimer counterTimer;
  int lock = -1;
  // Bumped by every Open and Close, so a pass over the port notices that a handler
  // closed it or opened it again and stops.
  std::uint64_t session = 0;
  bool open = false;
  bool opening = false;
  bool deviceLost = false;
  bool hangupReported = false;
};

QtSerialPort::QtSerialPort(QObject* parent)
    : QObject(parent), port_(new QSerialPort(this)), state_(std::make_unique<State>()) {
  connect(port_, &QSerialPort::readyRead, this, &QtSerialPort::Deliver);
  connect(port_, &QSerialPort::errorOccurred, this,
          [this](QSerialPort::SerialPortError error) { HandleError(error); });
  state_->counterTimer.setInterval(10);
  connect(&state_->counterTimer, &QTimer::timeout, this, &QtSerialPort::CheckCounters);
}

QtSerialPort::~QtSerialPort() {
  // Handlers must not run while the object is being torn down.
  OnReceiveData = nullptr;
  OnReceiveError = nullptr;
  OnRequestHangup = nullptr;
  Close();
  delete port_;
}

void QtSerialPort::Open() {
  if (IsOpen()) throw CommsError(kAlreadyOpened);
  const std::optional<std::filesystem::path> device = ResolvePortDevice(CommName());
  if (!device) return;

  // The lock comes first so a port that someone else holds is not touched at all (opening
  // it through QSerialPort would flush its input and rewrite its settings).
  const int lock = posix::LockDevice(*device);
  if (lock < 0) return;

  port_->setPortName(QString::fromStdString(device->string()));
  port_->setBaudRate(static_cast<qint32>(kBaudRate));
  port_->setDataBits(QSerialPort::Data8);
  port_->setParity(QSerialPort::NoParity);
  port_->setStopBits(QSerialPort::TwoStop);
  port_->setFlowControl(QSerialPort::NoFlowControl);

  state_->opening = true;
  // QSerialPort's settings and ours agree; ours add the marking of line errors, lower the
  // modem lines and flush what was pending.
  if (!port_->open(QIODevice::ReadWrite) || !posix::ApplyLinkSettings(port_->handle())) {
    if (port_->isOpen()) port_->close();
    state_->opening = false;
    posix::CloseDevice(lock);
    return;
  }
  posix::MakeLowLatencyOnce(port_->handle(), *device, posix::LowLatencyNotes());
  port_->clear(QSerialPort::AllDirections);
  port_->setReadBufferSize(0);
  port_->clearError();
  state_->opening = false;

  ++state_->session;
  state_->open = true;
  state_->lock = lock;
  state_->deviceLost = false;
  state_->hangupReported = false;
  state_->marks.Reset();
  state_->counters = posix::ReadLineCounters(port_->handle());
  if (state_->counters) state_->counterTimer.start();
}

void QtSerialPort::Close() {
  if (!IsOpen()) return;
  state_->counterTimer.stop();
  if (port_->isOpen()) port_->close();
  posix::CloseDevice(state_->lock);
  state_->lock = -1;
  ++state_->session;
  state_->open = false;
  state_->deviceLost = false;
  state_->hangupReported = false;
  state_->counters.reset();
}

bool QtSerialPort::IsOpen() const {
  return state_->open;
}

bool QtSerialPort::Write(std::span<const std::uint8_t> bytes) {
  if (!IsOpen() || bytes.empty() || bytes.size() > kMaxWrite) return false;
  // The port stays open after a hang-up until its owner closes it, and what is written in
  // the meantime is lost as it would be on the wire.
  if (state_->deviceLost) return true;
  const qint64 queued =
      port_->write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
  return queued == static_cast<qint64>(bytes.size());
}

void QtSerialPort::HandleError(int error) {
  if (state_->opening || !IsOpen() || state_->deviceLost) return;
  switch (error) {
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
    case QSerialPort::ResourceError:
    case QSerialPort::DeviceNotFoundError:
    case QSerialPort::PermissionError:
    case QSerialPort::UnknownError:
      break;
    default:
      return;
  }
  if (!posix::DeviceLost(port_->handle())) {
    // A passing failure (QSerialPort files a momentary EAGAIN as ResourceError and stops
    // reading); reading from it starts it again.
    port_->clearError();
    (void)port_->read(reinterpret_cast<char*>(state_->chunk.data()), 0);
    return;
  }
  state_->deviceLost = true;
  state_->counterTimer.stop();
  // Reported from a posted call: QSerialPort is in the middle of its notification, and the
  // owner's handler may close the port.
  QMetaObject::invokeMethod(this, &QtSerialPort::ReportHangup, Qt::QueuedConnection);
}

void QtSerialPort::Deliver() {
  if (!IsOpen() || state_->deviceLost) return;
  const std::uint64_t session = state_->session;
  auto stillOurs = [&] { return IsOpen() && state_->session == session; };
  auto onData = [&](std::span<const std::uint8_t> data) {
    if (OnReceiveData) OnReceiveData(data);
    return stillOurs();
  };
  auto onError = [&] {
    std::uint32_t mask = 0;
    if (state_->counters) {
      if (const auto now = posix::ReadLineCounters(port_->handle())) {
        mask = posix::LineErrorsSince(*state_->counters, *now);
        state_->counters = now;
      }
    }
    if (OnReceiveError) OnReceiveError(mask != 0 ? mask : kLineOther);
    return stillOurs();
  };
  while (stillOurs() && port_->bytesAvailable() > 0) {
    const qint64 n = port_->read(reinterpret_cast<char*>(state_->chunk.data()),
                                 static_cast<qint64>(state_->chunk.size()));
    if (n <= 0) break;
    const std::span<const std::uint8_t> got(state_->chunk.data(), static_cast<std::size_t>(n));
    if (!state_->marks.Feed(got, onData, onError)) break;
  }
}

void QtSerialPort::ReportHangup() {
  if (!IsOpen() || !state_->deviceLost || state_->hangupReported) return;
  const std::uint64_t session = state_->session;
  // What QSerialPort read before the loss goes first.
  state_->deviceLost = false;
  Deliver();
  if (!IsOpen() || state_->session != session) return;
  state_->deviceLost = true;
  // A hung-up descriptor stays readable for ever; QSerialPort would keep waking on it.
  port_->close();
  state_->hangupReported = true;
  if (OnRequestHangup) OnRequestHangup();
}

void QtSerialPort::CheckCounters() {
  if (!IsOpen() || state_->deviceLost || !state_->counters) return;
  const auto now = posix::ReadLineCounters(port_->handle());
  if (!now) return;
  const std::uint32_t mask = posix::LineErrorsSince(*state_->counters, *now);
  state_->counters = now;
  if (mask != 0 && OnReceiveError) OnReceiveError(mask);
}

}  // namespace velmir::link
