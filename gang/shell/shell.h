// Effects that only the gang programmer's core asks of its window, beside the ones both
// programs share (shell/shell.h). The window implements them; tests record them. None of
// them may call back into the core before returning.
#pragma once

#include <chrono>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gang/shell/channel_events.h"
#include "link/port_listing.h"
#include "record/production_entry.h"
#include "shell/shell.h"

namespace velmir::gang {

using velmir::shell::BoxKind;
using velmir::shell::GaugeView;
using velmir::shell::Operation;
using velmir::shell::Outcome;
using velmir::shell::OutcomeKind;
using velmir::shell::PortBox;

struct DateTimeTexts {
  std::string date;
  std::string time;
  std::string Joined() const { return date + ' ' + time; }
};

// The system's short date and long time, as every front end stamps pane lines and names logs
// with them: the C library's "%x" and "%X" in the locale the program set (a program calls
// setlocale(LC_ALL, ""); QApplication does so itself), so that the window and the command
// line write the same stamp.
class LocalDateTime {
 public:
  // At the present second, made once a second: production adds many lines a second, and
  // looking up the local time and formatting it costs more than a line.
  DateTimeTexts Now();
  // At `when`, in the local time zone.
  static DateTimeTexts At(std::time_t when);

 private:
  std::time_t second_ = -1;
  DateTimeTexts texts_;
};

// The system clock's local time as ISO 8601 with the offset from UTC (what
// Shell::IsoTimeNow gives unless a front end knows better).
std::string IsoLocalTimeNow();

class Shell : public velmir::shell::Shell, public ChannelObserver {
 public:
  // Each channel's changes (gang/shell/channel_events.h): a front end that shows the units'
  // states, steps and counts reads them here. Nothing by default.
  void ChannelChanged(const ChannelEvent& event) override { (void)event; }

  virtual void InfoPanelChanged(std::string_view caption) = 0;
  // HexViewer now shows `rows` data rows of the image buffer (0: empty).
  virtual void ImageViewChanged(std::uint32_t rows) = 0;
  // An operation has started: the "Chip Setting " page, with the gauges and the pane, is
  // the one to show.
  virtual void ChipSettingPageShown() = 0;

  // A question with Yes and No, shown as the message boxes are (after the current event has
  // returned, one box at a time); answered runs once with the answer, from the event loop.
  // A front end that has no one to ask shows the text as an error box and answers No.
  virtual void AskYesNo(std::string_view text, std::function<void(bool yes)> answered);

  // The production record cannot be written (warning: what failed, with the system's
  // reason), or is written again (warning empty). The window keeps the warning in sight for
  // as long as it lasts; the box that tells the failure comes too.
  virtual void RecordWarningChanged(std::string_view warning) { (void)warning; }
  // Something about the record the operator hears once, beside its pane line: a last line
  // torn by an earlier writer was ended before the run's first line.
  virtual void RecordNoticed(std::string_view notice) { (void)notice; }

  // A finished cycle's record line, as it was written to the record (or would have been, when
  // the write failed): for front ends that pass each chip on (velmir-cli's "chip" event).
  virtual void CycleRecorded(const record::ProductionEntry& entry) { (void)entry; }

  // The USB serial number of the bridge behind the named port ("" when unknown or not a USB
  // device). Asked once per port name for the record's usb_serial column.
  // The system's device manager unless a front end knows better.
  virtual std::string UsbSerialOf(std::string_view portName);

  // The current date in the system's short date format and time in its long time format.
  virtual DateTimeTexts DateTimeNow() = 0;
  // The current local time for records that machines read: ISO 8601 with the offset from
  // UTC, "2026-12-15T10:31:12+01:00". The system clock unless a front end knows better.
  virtual std::string IsoTimeNow();

  // Lists the ports that may hold a unit (see link::ListSerialPorts); notes gets why the
  // port table or some of its ports could not be used.
  virtual std::vector<link::ListedPort> ListSerialPorts(link::PortListNotes& notes) = 0;
};

}  // namespace velmir::gang
