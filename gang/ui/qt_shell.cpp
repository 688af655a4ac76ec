/*
 * Carries out the core's effects on the window's widgets, which are handed in as plain pointers
 * and not deleted here. Most calls change their widget at once; message boxes and questions go
 * through one shared queue, which gets the callbacks for their closing or answer. ListSerialPorts
 * keeps its result for the tool tips that PortBoxChanged sets, so a listing has to come before the
 * refill that shows it.
 */
#include "gang/ui/qt_shell.h"

#include <QMessageBox>
#include <QSignalBlocker>
#include <utility>

#include "gang/shell/port_details.h"
#include "gang/ui/about_box.h"
#include "gang/ui/title_fit.h"
#include "ui/shell_parts.h"

namespace velmir::gang::ui {
namespace {

using velmir::ui::FromUtf8;
using velmir::ui::IconOf;

}  // namespace

QtShell::QtShell(const ShellWidgets& widgets)
    : widgets_(widgets),
      boxes_(widgets.boxParent, QString::fromUtf8(kProgramTitle),
             [](QMessageBox& box) { FitTitle(box); }) {}

void QtShell::PaneLineAdded(std::string_view) {
  // The pane draws the line from the core's store.
  widgets_.infoMemo->LineAdded();
}

void QtShell::PaneCleared() {
  widgets_.infoMemo->ClearLines();
}

void QtShell::InfoPanelChanged(std::string_view caption) {
  widgets_.infoPanel->setText(FromUtf8(caption));
}

void QtShell::RecordWarningChanged(std::string_view warning) {
  QLabel* label = widgets_.recordWarning;
  if (label == nullptr) return;
  label->setText(FromUtf8(warning));
  label->setAccessibleDescription(FromUtf8(warning));
  label->setToolTip(FromUtf8(warning));
  // The bar around the label is switched, so without a warning the whole bar goes and not just its
  // text.
  if (QWidget* bar = label->parentWidget()) bar->setVisible(!warning.empty());
}

void QtShell::ChannelChanged(const ChannelEvent& event) {
  // This only marks the tile; it is drawn at a later ProductionView::Show.
  if (widgets_.production != nullptr) widgets_.production->TileChanged(event.channel);
}

void QtShell::GaugeChanged(int channel, const GaugeView& gauge) {
  if (channel < 1 || channel > kChannelCount) return;
  Gauge* bar = widgets_.gauges[static_cast<std::size_t>(channel - 1)];
  bar->setEnabled(gauge.enabled);
  bar->setRed(gauge.red);
  // The view is the core's whole state of the bar, so the new range comes first; a
  // position beyond it shows as a full bar.
  bar->setMaximum(gauge.maximum);
  bar->setPosition(gauge.position);
}

void QtShell::ImageViewChanged(std::uint32_t rows) {
  if (widgets_.hexModel != nullptr) widgets_.hexModel->SetRows(rows);
}

void QtShell::ChipSettingPageShown() {
  if (widgets_.pages != nullptr) widgets_.pages->setCurrentWidget(widgets_.chipPage);
}

void QtShell::PortBoxChanged(const PortBox& box) {
  // Only the operator's choice is reported to the core, never a refill.
  const QSignalBlocker blocker(widgets_.portBox);
  widgets_.portBox->clear();
  for (const std::string& item : box.items) {
    widgets_.portBox->addItem(QString::fromStdString(item));
    for (const link::ListedPort& port : listed_) {
      if (port.name != item) continue;
      // addItem appends, so the new item is the last one. An item whose name is not in the last
      // listing gets no tip.
      widgets_.portBox->setItemData(widgets_.portBox->count() - 1, FromUtf8(PortDetails(port)),
                                    Qt::ToolTipRole);
      break;
    }
  }
  // Set last, because clearing the box and adding its first item change the edit text as well.
  widgets_.portBox->setEditText(QString::fromStdString(box.text));
}

void QtShell::ShowMessageBox(BoxKind kind, std::string_view text, std::function<void()> onClosed) {
  boxes_.Show(IconOf(kind), FromUtf8(text), std::move(onClosed));
}

void QtShell::AskYesNo(std::string_view text, std::function<void(bool yes)> answered) {
  boxes_.Ask(FromUtf8(text), std::move(answered));
}

void QtShell::WhenBoxesClosed(std::function<void()> done) {
  boxes_.WhenClosed(std::move(done));
}

std::vector<link::ListedPort> QtShell::ListSerialPorts(link::PortListNotes& notes) {
  // The copy kept here stays as listed, whatever the caller does with the returned one.
  listed_ = link::ListSerialPorts(&notes);
  return listed_;
}

}  // namespace velmir::gang::ui
