/*
 * Turns what the gang core and the upgrade wizard report into console output. Boxes from both
 * shells wait in a BoxQueue until Drain() prints each one and runs its close callback. Channel
 * events take two paths: state changes go to the line events when a receiver is set, while gauge
 * and tile changes become a live progress line once a phase has been named. Both shells also
 * narrow the serial port listing to the ports chosen beforehand and remember whether one was not
 * found.
 */
#include "cli/cli_shell.h"

#include <algorithm>
#include <ctime>

#include "cli/port_list.h"

namespace velmir::cli {

// A value outside the three cases also ends as kPlain, so a box has a level whatever its kind.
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

// The queue is tested afresh on each turn, so a box pushed by a callback is shown in the same
// call, after those already waiting.
void BoxQueue::Drain() {
  while (!queue_.empty()) {
    // Taken out of the queue before anything runs: onClosed may push to queue_, so no reference to
    // its front is held across the call.
    PendingBox box = std::move(queue_.front());
    queue_.pop_front();
    console_.Box(box.level, box.text);
    // Moved to a local because box itself goes into shown_ before the call; the callback then
    // already finds its own box in Shown().
    std::function<void()> onClosed = std::move(box.onClosed);
    shown_.push_back(std::move(box));
    if (onClosed) onClosed();
  }
}

// The sentence mentions bad frames, line errors and a hang-up only when there were some, while the
// event's fields carry them even at zero.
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

UnitProgress ProgressOf(const std::string& phase, const gang::ChannelEvent& event) {
  UnitProgress progress{phase, event.gauge.position, event.gauge.maximum, event.gauge.red, {}};
  if (phase != "monitor") return progress;
  const gang::ChannelTile& tile = event.tile;
  // With ok 12, ng 1 and the step "Erase" the detail becomes "OK=12 NG=1  Erase".
  progress.detail = "OK=" + std::to_string(tile.ok) + " NG=" + std::to_string(tile.ng);
  // The tile's step while a cycle runs, otherwise what the tile says of the unit.
  const std::string_view step =
      tile.step.empty() ? gang::TileStateText(tile.state) : std::string_view(tile.step);
  progress.detail += "  ";
  progress.detail += step;
  return progress;
}

void GangShell::ChannelChanged(const gang::ChannelEvent& event) {
  // Done before the phase is looked at, so state changes reach the events even while no progress
  // line may be drawn.
  if (events_ != nullptr && event.Has(gang::kStateChanged) && core_ != nullptr) {
    const gang::ChannelView& channel = core_->Channel(event.channel);
    events_->Channel(event, channel.Port != nullptr ? channel.Port->CommName() : event.tile.port,
                     std::chrono::duration_cast<std::chrono::seconds>(core_->Board().StallTime()));
  }
  if (phase_.empty()) return;  // the start-up search only resets the gauges
  const bool offline = phase_ == "monitor";
  // An operation's line moves with its gauge; off-line production's also with the step and
  // the counts.
  const std::uint8_t drawn = offline ? (gang::kProgressChanged | gang::kStepChanged |
                                        gang::kCountsChanged | gang::kStateChanged)
                                     : gang::kProgressChanged;
  if ((event.changes & drawn) == 0) return;
  // Channels count from 1 and shown_ from 0: channel 1 uses shown_[0].
  const auto i = static_cast<std::size_t>(event.channel - 1);
  if (!shown_[i]) {
    // Only a unit whose gauge an operation moves gets a line.
    if (!event.Has(gang::kProgressChanged)) return;
    if (core_ != nullptr && !core_->Channel(event.channel).Connected) return;
    // Not set back afterwards, so a unit keeps its line through later phases, and in "monitor" a
    // change of step, count or state alone then redraws it.
    shown_[i] = true;
  }
  // Off-line production counts chips and steps; the operations' gauges count KB blocks.
  console_.Gauge(event.channel, ProgressOf(phase_, event), offline ? 0 : 1);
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
    // The caller's notes keep the full busy list; only this copy is trimmed to the chosen names.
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
    // A port name wins over a serial number: serials are compared only when no listed port has the
    // wanted name.
    if (found == listed.end()) {
      found = std::find_if(listed.begin(), listed.end(), [&](const link::ListedPort& port) {
        return port.usb && !port.usb->serial.empty() && port.usb->serial == wanted;
      });
    }
    if (found == listed.end()) {
      missingPorts_.push_back(wanted);
    } else if (std::find(chosen.begin(), chosen.end(), *found) == chosen.end()) {
      // A port asked for twice, or once by name and once by serial, is handed on once, at its
      // first place: B, A, B gives B, A.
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
  // With 0 steps per KB the console prints the bare numbers, such as "3 of 8", and no rate.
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
  // Judged anew on each listing, so a port that turns up later clears it.
  portMissing_ = ports.empty();
  return ports;
}

}  // namespace velmir::cli
