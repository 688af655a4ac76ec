// The gang core's and the wizard's effects on a console: lines go to the Console, boxes are
// queued and shown (and closed, as an operator would at once) when the loop next turns, so
// the core is never re-entered from inside one of its own handlers.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cli/console.h"
#include "cli/line_events.h"
#include "cli/outcome_tally.h"
#include "gang/gang_core.h"
#include "gang/shell/shell.h"
#include "link/wire_trace.h"
#include "upgrade/shell.h"

namespace velmir::cli {

// How the console shows a box of the core's kind.
BoxLevel LevelOf(shell::BoxKind kind);

// A box asked for and not yet shown.
struct PendingBox {
  BoxLevel level;
  std::string text;
  std::function<void()> onClosed;
};

// The boxes of one run, in order; Drain() shows them and runs what closing each does.
class BoxQueue {
 public:
  explicit BoxQueue(Console& console) : console_(console) {}

  void Push(BoxLevel level, std::string_view text, std::function<void()> onClosed);
  // Shows every queued box (also those that closing one asks for).
  void Drain();
  // Every box shown so far, for judging how a command ended.
  const std::vector<PendingBox>& Shown() const { return shown_; }

 private:
  Console& console_;
  std::deque<PendingBox> queue_;
  std::vector<PendingBox> shown_;
};

class GangShell final : public gang::Shell {
 public:
  GangShell(Console& console, BoxQueue& boxes) : console_(console), boxes_(boxes) {}

  // The ports the channels use, in channel order (names or USB serial numbers); empty: the
  // listed ports in list order.
  void ChoosePorts(std::vector<std::string> ports) { chosenPorts_ = std::move(ports); }
  // The chosen ports the last listing did not have.
  const std::vector<std::string>& MissingPorts() const { return missingPorts_; }
  // Every port the last listing had (chosen or not), and those it left out because a
  // program holds them (of the chosen ones, when ports were chosen).
  const std::vector<std::string>& ListedPorts() const { return listedPorts_; }
  const std::vector<link::BusyPort>& BusyPorts() const { return busyPorts_; }

  // Where finished chips and the record's failures go as events; none: not told.
  void SetLineEvents(LineEvents* events) { events_ = events; }

  // The core whose channels the progress lines describe: only units that are connected
  // when an operation moves their gauge take part; the others get no line.
  void Attach(const gang::GangCore& core) { core_ = &core; }

  // What the live progress line calls the operation now running. Before the first phase
  // (the start-up search) gauges draw no line.
  void SetPhase(std::string phase) { phase_ = std::move(phase); }

  void PaneLineAdded(std::string_view line) override { console_.PaneLine(line); }
  void PaneCleared() override {}
  void InfoPanelChanged(std::string_view) override {}
  // The progress lines come from the channels' events, which carry the gauge too.
  void GaugeChanged(int, const gang::GaugeView&) override {}
  void ChannelChanged(const gang::ChannelEvent& event) override;
  void PortBoxChanged(const gang::PortBox&) override {}
  void ImageViewChanged(std::uint32_t) override {}
  void ChipSettingPageShown() override {}
  void ShowMessageBox(gang::BoxKind kind, std::string_view text,
                      std::function<void()> onClosed) override;
  gang::DateTimeTexts DateTimeNow() override { return clock_.Now(); }
  std::vector<link::ListedPort> ListSerialPorts(link::PortListNotes& notes) override;
  void CycleRecorded(const record::ProductionEntry& entry) override;
  void RecordWarningChanged(std::string_view warning) override;
  void RecordNoticed(std::string_view notice) override;
  void OperationEnded(const shell::Outcome& outcome) override { outcomes_.Add(outcome); }

  // Every outcome the core published: what the session decides from.
  const OutcomeTally& Outcomes() const { return outcomes_; }

 private:
  Console& console_;
  BoxQueue& boxes_;
  LineEvents* events_ = nullptr;
  std::vector<std::string> chosenPorts_;
  std::vector<std::string> missingPorts_;
  std::vector<std::string> listedPorts_;
  std::vector<link::BusyPort> busyPorts_;

  const gang::GangCore* core_ = nullptr;
  std::string phase_;
  gang::LocalDateTime clock_;
  std::array<bool, gang::kChannelCount> shown_{};  // has a progress line
  OutcomeTally outcomes_;
};

// A unit's live progress line from its channel's event: the gauge; in off-line production
// ("monitor") also the tile's counts and its step (or, between cycles, its state), instead of KB.
UnitProgress ProgressOf(const std::string& phase, const gang::ChannelEvent& event);

// --verbose: what crossed a unit's port, one line (or a "traffic" event) per unit.
void ReportTraffic(Console& console, int channel, std::string_view port,
                   const link::WireTally& tally);

class WizardShell final : public upgrade::Shell {
 public:
  // port: the only port to list; empty lists every port.
  WizardShell(Console& console, BoxQueue& boxes, std::string port)
      : console_(console), boxes_(boxes), port_(std::move(port)) {}

  void SetPhase(std::string phase) { phase_ = std::move(phase); }
  bool PortMissing() const { return portMissing_; }

  void CaptionChanged(std::string_view) override {}
  void PaneLineAdded(std::string_view line) override { console_.PaneLine(line); }
  void PaneCleared() override {}
  void DevLabelChanged(std::string_view) override {}
  void OperationButtonsEnabled(bool) override {}
  void GaugeChanged(int channel, const upgrade::GaugeView& gauge) override;
  void PortBoxChanged(const upgrade::PortBox&) override {}
  void ShowMessageBox(upgrade::BoxKind kind, std::string_view text,
                      std::function<void()> onClosed) override;
  void Beep() override {}
  std::vector<link::ListedPort> ListSerialPorts() override;
  void OperationEnded(const shell::Outcome& outcome) override { outcomes_.Add(outcome); }

  const OutcomeTally& Outcomes() const { return outcomes_; }

 private:
  Console& console_;
  BoxQueue& boxes_;
  OutcomeTally outcomes_;
  std::string port_;
  std::string phase_;
  bool portMissing_ = false;
};

}  // namespace velmir::cli
