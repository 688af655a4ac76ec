#include "cli/cli_shell.h"

#include <algorithm>
#include <ctime>

#include "cli/port_list.h"

namespace velmir::cli {

BoxLevel LevelOf(shell::BoxKind kind) {
  switch (kind) {
    case shell::BoxKind::kInformation:
      return BoxLevel::kInformation;
    case shell::BoxKind::kError:
      return BoxLevel::kError;
    case shell::BoxKind::kPlain:
      break;
  }
  return BoxLevel::kPlain;
}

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

void ReportTraffic(Console& console, int channel, std::string_view port,
                   const link::WireTally& tally) {
  constexpr auto number = &Console::Field::Number;
  std::string text = "Device " + std::to_string(channel) + "  " + std::string(port) + ": sent " +
                     std::to_string(tally.txFrames) + " frames (" + std::to_string(tally.txBytes) +
                     " bytes), received " + std::to_string(tally.frames) + " frames (" +
                     std::to_string(tally.rxBytes) + " bytes)";
  if (tally.badFrames > 0) text += ", " + std::to_string(tally.badFrames) + " bad frames";
  if (tally.lineErrors > 0) text += ", " + std::to_string(tally.lineErrors) + " line errors";
  if (tally.hangups > 0) text += ", hung up";
  console.Record("traffic",
                 {number("channel", channel), Console::Field::Text("port", port),
                  number("tx_frames", tally.txFrames), number("tx_bytes", tally.txBytes),
                  number("rx_frames", tally.frames), number("rx_bytes", tally.rxBytes),
                  number("bad_frames", tally.badFrames), number("line_errors", tally.lineErrors),
                  number("hangups", tally.hangups)},
                 text);
}

std::pair<int, std::string_view> DeviceLineOf(std::string_view line) {
  constexpr std::string_view kLabel = " Device ";
  const std::size_t at = line.find(kLabel);
  if (at == std::string_view::npos) return {0, {}};
  std::size_t i = at + kLabel.size();
  int channel = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9' && channel < 100) {
    channel = channel * 10 + (line[i++] - '0');
  }
  if (channel < 1 || channel > gang::kChannelCount || line.substr(i, 3) != " : ") return {0, {}};
  return {channel, line.substr(i + 3)};
}

void GangShell::PaneLineAdded(std::string_view line) {
  console_.PaneLine(line);
  if (phase_ != "monitor") return;
  auto [channel, text] = DeviceLineOf(line);
  if (channel == 0 || text.starts_with("Channel " + std::to_string(channel) + " : OK=")) return;
  // "Channel 3 : Do Chip Erasing...." shows as "Do Chip Erasing".
  if (const std::string own = "Channel " + std::to_string(channel) + " : "; text.starts_with(own)) {
    text.remove_prefix(own.size());
  }
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.remove_suffix(1);
  if (text.empty()) return;
  step_[static_cast<std::size_t>(channel - 1)] = std::string(text);
  if (core_ != nullptr && shown_[static_cast<std::size_t>(channel - 1)]) {
    console_.Gauge(channel, ProgressOf(channel, core_->Channel(channel).Gauge), 0);
  }
}

UnitProgress GangShell::ProgressOf(int channel, const gang::GaugeView& gauge) const {
  UnitProgress progress{phase_, gauge.position, gauge.maximum, gauge.red, {}};
  if (phase_ != "monitor" || core_ == nullptr) return progress;
  const gang::ChannelView& unit = core_->Channel(channel);
  progress.detail = "OK=" + std::to_string(unit.OkCount) + " NG=" + std::to_string(unit.NgCount);
  const std::string& step = step_[static_cast<std::size_t>(channel - 1)];
  if (!step.empty()) {
    const int percent = gauge.maximum > 0 ? gauge.position * 100 / gauge.maximum : 0;
    progress.detail += "  " + step + " " + std::to_string(percent) + "%";
  }
  return progress;
}

void GangShell::GaugeChanged(int channel, const gang::GaugeView& gauge) {
  if (phase_.empty()) return;  // the start-up search only resets the gauges
  const auto i = static_cast<std::size_t>(channel - 1);
  if (!shown_[i]) {
    if (core_ != nullptr && !core_->Channel(channel).Connected) return;
    shown_[i] = true;
  }
  // Off-line production counts chips and steps; the operations' gauges count KB blocks.
  const bool offline = phase_ == "monitor";
  console_.Gauge(channel, ProgressOf(channel, gauge), offline ? 0 : 1);
}

void GangShell::ShowMessageBox(gang::BoxKind kind, std::string_view text,
                               std::function<void()> onClosed) {
  boxes_.Push(LevelOf(kind), text, std::move(onClosed));
}

std::vector<link::ListedPort> GangShell::ListSerialPorts(link::PortListNotes& notes) {
  std::vector<link::ListedPort> listed = link::ListSerialPorts(&notes);
  listedPorts_ = link::PortNames(listed);
  busyPorts_ = notes.busy;
  if (!chosenPorts_.empty()) {
    std::erase_if(busyPorts_, [&](const link::BusyPort& port) {
      return std::find(chosenPorts_.begin(), chosenPorts_.end(), port.name) == chosenPorts_.end();
    });
  }
  if (chosenPorts_.empty()) return listed;
  // Another instance may drive the other ports of the table: only the chosen ones are
  // handed on, in the order given.
  std::vector<link::ListedPort> chosen;
  missingPorts_.clear();
  for (const std::string& wanted : chosenPorts_) {
    auto found = std::find_if(listed.begin(), listed.end(),
                              [&](const link::ListedPort& port) { return port.name == wanted; });
    if (found == listed.end()) {
      found = std::find_if(listed.begin(), listed.end(), [&](const link::ListedPort& port) {
        return port.usb && !port.usb->serial.empty() && port.usb->serial == wanted;
      });
    }
    if (found == listed.end()) {
      missingPorts_.push_back(wanted);
    } else if (std::find(chosen.begin(), chosen.end(), *found) == chosen.end()) {
      chosen.push_back(*found);
    }
  }
  return chosen;
}

void GangShell::CycleRecorded(const record::ProductionEntry& entry) {
  if (events_ != nullptr) events_->Chip(entry);
}

void GangShell::RecordWarningChanged(std::string_view warning) {
  if (events_ != nullptr) events_->RecordWarning(warning);
}

void GangShell::RecordNoticed(std::string_view notice) {
  if (events_ != nullptr) events_->RecordNotice(notice);
}

void WizardShell::GaugeChanged(int channel, const upgrade::GaugeView& gauge) {
  console_.Gauge(channel, {phase_, gauge.position, gauge.maximum, gauge.red}, 0);
}

void WizardShell::ShowMessageBox(upgrade::BoxKind kind, std::string_view text,
                                 std::function<void()> onClosed) {
  boxes_.Push(LevelOf(kind), text, std::move(onClosed));
}

std::vector<link::ListedPort> WizardShell::ListSerialPorts() {
  std::vector<link::ListedPort> ports = link::ListSerialPorts();
  if (port_.empty()) return ports;
  // The wizard works on the first listed port: list only the one asked for.
  std::erase_if(ports, [this](const link::ListedPort& port) { return port.name != port_; });
  portMissing_ = ports.empty();
  return ports;
}

}  // namespace velmir::cli
