#include "upgrade/ui/qt_shell.h"

#include <QApplication>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QTimer>

#include "upgrade/wizard_core.h"

namespace velmir::upgrade::ui {
namespace {

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QtShell::QtShell(const ShellWidgets& widgets)
    : widgets_(widgets), boxes_(std::make_shared<BoxQueue>()) {
  boxes_->parent = widgets.window;
}

void QtShell::CaptionChanged(std::string_view caption) {
  widgets_.window->setWindowTitle(FromUtf8(caption));
}

void QtShell::PaneLineAdded(std::string_view line) {
  widgets_.infoMemo->appendPlainText(FromUtf8(line));
}

void QtShell::PaneCleared() {
  widgets_.infoMemo->clear();
}

void QtShell::DevLabelChanged(std::string_view text) {
  widgets_.devLabel->setText(FromUtf8(text));
}

void QtShell::OperationButtonsEnabled(bool enabled) {
  widgets_.downLoadButton->setEnabled(enabled);
  widgets_.verifyButton->setEnabled(enabled);
}

void QtShell::GaugeChanged(const GaugeView& gauge) {
  QProgressBar* bar = widgets_.gauge;
  // The view is the core's whole state of the gauge, position already inside the range.
  bar->setRange(0, gauge.maximum);
  bar->setValue(gauge.position);
  QPalette palette = bar->palette();
  palette.setColor(QPalette::Highlight, gauge.red ? kRed : kBlue);
  bar->setPalette(palette);
}

void QtShell::PortBoxChanged(const link::PortBox& box) {
  QComboBox* combo = widgets_.portBox;
  const QSignalBlocker blocker(combo);
  combo->clear();
  for (const std::string& item : box.items) combo->addItem(QString::fromStdString(item));
  // A text that is no item ("No Device Availiable") shows in place of a choice.
  const int index = combo->findText(QString::fromStdString(box.text));
  combo->setPlaceholderText(index < 0 ? QString::fromStdString(box.text) : QString());
  combo->setCurrentIndex(index);
}

void QtShell::ShowMessageBox(BoxKind kind, std::string_view text, std::function<void()> onClosed) {
  boxes_->queue.push_back({kind, FromUtf8(text), std::move(onClosed)});
  if (boxes_->open || boxes_->queue.size() > 1) return;
  // Never from inside the core's handler that asked for the box.
  QTimer::singleShot(0, widgets_.window, [boxes = std::weak_ptr<BoxQueue>(boxes_)] {
    if (auto queue = boxes.lock()) ShowNextBox(queue);
  });
}

// Boxes come up one at a time, in the order they were asked for; each is shown without a
// nested event loop, so the port and the timer go on through the main loop while it is open.
void QtShell::ShowNextBox(const std::shared_ptr<BoxQueue>& boxes) {
  if (boxes->open || boxes->queue.empty() || !boxes->parent) return;
  PendingBox next = std::move(boxes->queue.front());
  boxes->queue.pop_front();
  boxes->open = true;

  const QMessageBox::Icon icon =
      next.kind == BoxKind::kInformation ? QMessageBox::Information : QMessageBox::Critical;
  auto* box = new QMessageBox(icon, QString::fromUtf8(kApplicationTitle), next.text,
                              QMessageBox::Ok, boxes->parent);
  box->setObjectName(QStringLiteral("MessageBox"));
  box->setAccessibleName(next.text);
  box->button(QMessageBox::Ok)->setAccessibleName(QStringLiteral("OK"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);
  QObject::connect(box, &QDialog::finished, box,
                   [weak = std::weak_ptr<BoxQueue>(boxes), onClosed = std::move(next.onClosed)] {
                     const std::shared_ptr<BoxQueue> queue = weak.lock();
                     if (!queue) return;
                     queue->open = false;
                     if (onClosed) onClosed();
                     QTimer::singleShot(0, queue->parent, [weak] {
                       if (auto again = weak.lock()) ShowNextBox(again);
                     });
                   });
  box->show();
}

void QtShell::Beep() {
  QApplication::beep();
}

void QtShell::EnumSerialPorts(link::PortBox& box) {
  link::EnumSerialPorts(box);
}

std::chrono::steady_clock::time_point QtShell::Now() {
  return std::chrono::steady_clock::now();
}

}  // namespace velmir::upgrade::ui
