#include "link/qt/qt_serial_port.h"

#include <QEvent>
#include <QMetaObject>
#include <QSerialPort>
#include <QSocketNotifier>
#include <array>

#include "link/port_table.h"
#include "link/qt/port_handle.h"

namespace velmir::link {

namespace detail {

std::uint32_t LineErrorsSince(const LineCounters& before, const LineCounters& now) {
  std::uint32_t mask = 0;
  if (now.frame != before.frame) mask |= kLineFraming;
  if (now.parity != before.parity) mask |= kLineParity;
  if (now.overrun != before.overrun) mask |= kLineOverrun;
  if (now.brk != before.brk) mask |= kLineBreak;
  return mask;
}

}  // namespace detail

struct QtSerialPort::State {
  std::array<std::uint8_t, kMaxChunk> chunk{};
  int lock = -1;
  // Bumped by every Open and Close, so a pass over the port notices that a handler
  // closed it or opened it again and stops.
  std::uint64_t session = 0;
  bool opening = false;
  bool pumpScheduled = false;
  bool deviceLost = false;
  bool hangupReported = false;
  std::optional<detail::LineCounters> lineCounters;
};

QtSerialPort::QtSerialPort(QObject* parent)
    : QObject(parent), port_(new QSerialPort(this)), state_(std::make_unique<State>()) {
  // QSerialPort reads through socket notifiers of its own; watching them is how a lost
  // device is caught before QSerialPort spins on it (see eventFilter).
  port_->installEventFilter(this);
  connect(port_, &QSerialPort::readyRead, this, &QtSerialPort::SchedulePump);
  connect(port_, &QSerialPort::errorOccurred, this,
          [this](QSerialPort::SerialPortError error) { HandleError(error); });
}

QtSerialPort::~QtSerialPort() {
  // Handlers must not run while the object is being torn down.
  OnReceiveData = nullptr;
  OnReceiveError = nullptr;
  OnRequestHangup = nullptr;
  Close();
  // Gone before this object is, so nothing of it reaches a half-destroyed event filter.
  delete port_;
}

void QtSerialPort::Open() {
  if (IsOpen()) throw CommsError(kAlreadyOpened);
  const std::optional<std::filesystem::path> device = ResolvePortDevice(CommName());
  if (!device) return;

  // The lock comes first so a port that someone else holds is not touched at all (opening
  // it through QSerialPort would flush its input and rewrite its settings).
  const int lock = detail::LockDevice(*device);
  if (lock < 0) return;

  port_->setPortName(QString::fromStdString(device->string()));
  port_->setBaudRate(static_cast<qint32>(kBaudRate));
  port_->setDataBits(QSerialPort::Data8);
  port_->setParity(QSerialPort::NoParity);
  port_->setStopBits(QSerialPort::TwoStop);
  port_->setFlowControl(QSerialPort::NoFlowControl);

  state_->opening = true;
  if (!port_->open(QIODevice::ReadWrite)) {
    state_->opening = false;
    detail::UnlockDevice(lock);
    return;
  }
  // Modem lines and flushing may be unsupported (pseudo-terminals); that is no reason to fail.
  port_->setDataTerminalReady(false);
  port_->setRequestToSend(false);
  port_->clear(QSerialPort::AllDirections);
  port_->setReadBufferSize(0);
  port_->clearError();
  state_->opening = false;

  ++state_->session;
  state_->lock = lock;
  state_->deviceLost = false;
  state_->hangupReported = false;
  state_->lineCounters = detail::ReadLineCounters(port_->handle());
  // The ChildAdded watch normally catches these already; watching twice is harmless and
  // keeps a notifier that slipped past it from spinning unseen.
  for (QSocketNotifier* notifier : port_->findChildren<QSocketNotifier*>()) {
    notifier->installEventFilter(this);
  }
}

void QtSerialPort::Close() {
  if (!IsOpen()) return;
  port_->close();
  detail::UnlockDevice(state_->lock);
  state_->lock = -1;
  ++state_->session;
  state_->deviceLost = false;
  state_->hangupReported = false;
  state_->lineCounters.reset();
}

bool QtSerialPort::IsOpen() const {
  return port_->isOpen();
}

bool QtSerialPort::Write(std::span<const std::uint8_t> bytes) {
  if (!IsOpen() || bytes.empty() || bytes.size() > kMaxWrite) return false;
  // The port stays open after a hang-up until its owner closes it, and what is written in
  // the meantime is lost as it would be on the wire; handing it to QSerialPort would only
  // wake its writer on a dead descriptor.
  if (state_->deviceLost) return true;
  const qint64 queued =
      port_->write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
  return queued == static_cast<qint64>(bytes.size());
}

bool QtSerialPort::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ChildAdded && watched == port_) {
    // QSerialPort makes its write notifier on the first write; watch it from the start.
    static_cast<QChildEvent*>(event)->child()->installEventFilter(this);
    return false;
  }
  if (event->type() != QEvent::SockAct || !IsOpen()) return false;
  auto* notifier = qobject_cast<QSocketNotifier*>(watched);
  if (!notifier) return false;
  if (!state_->deviceLost) {
    // The kernel flushes a hung-up terminal's input, so there is nothing left to read.
    if (!detail::HandleLost(port_->handle())) return false;
    MarkDeviceLost();
  }
  // A hung-up descriptor stays readable and writable for ever; letting QSerialPort handle
  // that wakes it again at once and the process spins.
  notifier->setEnabled(false);
  return true;
}

void QtSerialPort::HandleError(int error) {
  if (state_->opening || !IsOpen() || state_->deviceLost) return;
  switch (error) {
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
      MarkDeviceLost();
      break;
    case QSerialPort::ResourceError:
    case QSerialPort::DeviceNotFoundError:
    case QSerialPort::PermissionError:
    case QSerialPort::UnknownError:
      // QSerialPort files a momentary EAGAIN under ResourceError too; ask the device.
      if (detail::HandleLost(port_->handle())) MarkDeviceLost();
      break;
    default:
      break;
  }
}

void QtSerialPort::MarkDeviceLost() {
  state_->deviceLost = true;
  for (QSocketNotifier* notifier : port_->findChildren<QSocketNotifier*>()) {
    notifier->setEnabled(false);
  }
  SchedulePump();
}

void QtSerialPort::SchedulePump() {
  if (state_->pumpScheduled) return;
  state_->pumpScheduled = true;
  QMetaObject::invokeMethod(this, &QtSerialPort::Pump, Qt::QueuedConnection);
}

void QtSerialPort::Pump() {
  state_->pumpScheduled = false;
  const std::uint64_t session = state_->session;
  auto stillOurs = [&] { return IsOpen() && state_->session == session; };

  // A line error spoils the bytes around it, and the owner throws away its partial input
  // when told; so the counts are read before the data that followed the error is handed
  // over, and once more after the reads for errors counted meanwhile.
  auto reportLineErrors = [&] {
    if (!stillOurs() || !state_->lineCounters) return;
    const auto now = detail::ReadLineCounters(port_->handle());
    if (!now) return;
    const std::uint32_t mask = detail::LineErrorsSince(*state_->lineCounters, *now);
    state_->lineCounters = now;
    if (mask != 0 && OnReceiveError) OnReceiveError(mask);
  };

  reportLineErrors();
  while (stillOurs() && port_->bytesAvailable() > 0) {
    const qint64 n = port_->read(reinterpret_cast<char*>(state_->chunk.data()),
                                 static_cast<qint64>(state_->chunk.size()));
    if (n <= 0) break;
    if (OnReceiveData) {
      OnReceiveData(
          std::span<const std::uint8_t>(state_->chunk.data(), static_cast<std::size_t>(n)));
    }
  }
  reportLineErrors();

  if (stillOurs() && state_->deviceLost && !state_->hangupReported) {
    state_->hangupReported = true;
    if (OnRequestHangup) OnRequestHangup();
  }
}

}  // namespace velmir::link
