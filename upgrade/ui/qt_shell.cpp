/*
 * Carries the wizard core's state changes onto Qt widgets, turning its UTF-8 text into QString on
 * the way. Control runs from the core to the window, and no copy of the state is kept here, so
 * each call writes just what it was given. Message boxes are handed, with their closing callback,
 * to a queue object.
 */
#include "upgrade/ui/qt_shell.h"

#include <QApplication>
#include <QMessageBox>
#include <QSignalBlocker>

#include "ui/shell_parts.h"
#include "upgrade/wizard_core.h"

namespace velmir::upgrade::ui {
namespace {

using velmir::ui::FromUtf8;

}  // namespace

QtShell::QtShell(const ShellWidgets& widgets)
    : widgets_(widgets), boxes_(widgets.window, QString::fromUtf8(kApplicationTitle)) {}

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

void QtShell::GaugeChanged(int, const GaugeView& gauge) {
  QProgressBar* bar = widgets_.gauge;
  // The view is the core's whole state of the gauge, position already inside the range.
  bar->setRange(0, gauge.maximum);
  // QProgressBar ignores a value outside its current range, so the range has to be set before the
  // position.
  bar->setValue(gauge.position);
  QPalette palette = bar->palette();
  palette.setColor(QPalette::Highlight, gauge.red ? kRed : kBlue);
  bar->setPalette(palette);
}

void QtShell::PortBoxChanged(const PortBox& box) {
  QComboBox* combo = widgets_.portBox;
  // Clearing and refilling the box would otherwise signal index changes as if the operator had
  // picked a port.
  const QSignalBlocker blocker(combo);
  combo->clear();
  for (const std::string& item : box.items) combo->addItem(QString::fromStdString(item));
  // A text that is no item ("No Device Availiable") shows in place of a choice.
  const int index = combo->findText(QString::fromStdString(box.text));
  // With items COM10, COM3, COM4 and text COM4 the index is 2 and the placeholder is emptied.
  combo->setPlaceholderText(index < 0 ? QString::fromStdString(box.text) : QString());
  combo->setCurrentIndex(index);
}

void QtShell::ShowMessageBox(BoxKind kind, std::string_view text, std::function<void()> onClosed) {
  boxes_.Show(velmir::ui::IconOf(kind), FromUtf8(text), std::move(onClosed));
}

void QtShell::Beep() {
  QApplication::beep();
}

std::vector<link::ListedPort> QtShell::ListSerialPorts() {
  return link::ListSerialPorts();
}

}  // namespace velmir::upgrade::ui
