#include "cli/cli_shell.h"

#include <algorithm>
#include <ctime>

namespace velmir::cli {

void BoxQueue::Push(BoxLevel level, std::string_view text, std::function<void()> onClosed) {
  queue_.push_back({level, std::string(text), std::move(onClosed)});
}

void BoxQueue::Drain() {
  while (!queue_.empty()) {
    PendingBox box = std::move(queue_.front());
    queue_.pop_front();
    console_.Box(box.level, box.text);
    std::function<void()> onClosed = std::move(box.onClosed);
    shown_.push_back(std::move(box));
    if (onClosed) onClosed();
  }
}

void GangShell::GaugeChanged(int channel, const gang::GaugeView& gauge) {
  // The operations' gauges count KB blocks.
  console_.Gauge(channel, {phase_, gauge.position, gauge.maximum, gauge.red}, 1);
}

void GangShell::ShowMessageBox(gang::BoxKind kind, std::string_view text,
                               std::function<void()> onClosed) {
  const BoxLevel level = kind == gang::BoxKind::kInformation ? BoxLevel::kInformation
                         : kind == gang::BoxKind::kError     ? BoxLevel::kError
                                                             : BoxLevel::kPlain;
  boxes_.Push(level, text, std::move(onClosed));
}

void GangShell::EnumSerialPorts(link::PortBox& box, link::PortListNotes& notes) {
  link::EnumSerialPorts(box, &notes);
}

void WizardShell::GaugeChanged(const upgrade::GaugeView& gauge) {
  console_.Gauge(1, {phase_, gauge.position, gauge.maximum, gauge.red}, 0);
}

void WizardShell::ShowMessageBox(upgrade::BoxKind kind, std::string_view text,
                                 std::function<void()> onClosed) {
  boxes_.Push(kind == upgrade::BoxKind::kInformation ? BoxLevel::kInformation : BoxLevel::kError,
              text, std::move(onClosed));
}

void WizardShell::EnumSerialPorts(link::PortBox& box) {
  link::EnumSerialPorts(box);
  if (port_.empty()) return;
  // The wizard works on the first listed port: list only the one asked for.
  const bool listed = std::find(box.items.begin(), box.items.end(), port_) != box.items.end();
  box.items.clear();
  if (listed) box.items.push_back(port_);
  portMissing_ = !listed;
  box.text = listed ? port_ : link::kNoDeviceAvailable;
}

}  // namespace velmir::cli
