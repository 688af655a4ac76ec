// Effects that the gang programmer's core asks of its window. The window implements them;
// tests record them. None of them may call back into the core before returning.
#pragma once

#include <chrono>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gang/production_record.h"
#include "link/port_table.h"

namespace velmir::gang {

struct GaugeView {
  bool enabled = false;
  int position = 0;
  int maximum = 100;
  bool red = false;  // failure colour; blue otherwise
};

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

// The port box: the port names it lists and the text it shows.
struct PortBox {
  std::vector<std::string> items;
  std::string text;
  bool operator==(const PortBox&) const = default;
};

enum class BoxKind {
  kInformation,  // an unmet precondition: information icon, OK
  kError,        // a device failure: error icon, OK
  kPlain,        // file and settings complaints: text and OK, no icon
};

class Shell {
 public:
  virtual ~Shell() = default;

  // The information pane.
  virtual void PaneLineAdded(std::string_view line) = 0;
  virtual void PaneCleared() = 0;

  virtual void InfoPanelChanged(std::string_view caption) = 0;
  virtual void GaugeChanged(int channel, const GaugeView& gauge) = 0;  // channel 1..8
  virtual void PortBoxChanged(const PortBox& box) = 0;
  // HexViewer now shows `rows` data rows of the image buffer (0: empty).
  virtual void ImageViewChanged(std::uint32_t rows) = 0;
  // An operation has started: the "Chip Setting " page, with the gauges and the pane, is
  // the one to show.
  virtual void ChipSettingPageShown() = 0;

  // Shows a modal box after the current event has returned, so that the core is never
  // re-entered from inside one of its own handlers (a modal box runs a nested event loop
  // in which ports keep delivering). onClosed, when set, runs once the operator has closed
  // the box, again from the event loop.
  virtual void ShowMessageBox(BoxKind kind, std::string_view text,
                              std::function<void()> onClosed = {}) = 0;

  // The production record cannot be written (warning: what failed, with the system's
  // reason), or is written again (warning empty). The window keeps the warning in sight for
  // as long as it lasts; the box that tells the failure comes too.
  virtual void RecordWarningChanged(std::string_view warning) { (void)warning; }

  // A finished cycle's record line, as it was written to the record (or would have been, when
  // the write failed): for front ends that pass each chip on (velmir-cli's "chip" event).
  virtual void CycleRecorded(const ProductionEntry& entry) { (void)entry; }

  // The USB serial number of the bridge behind the named port ("" when unknown or not a USB
  // device). Asked once per port name for the record's usb_serial column.
  // The system's device manager unless a front end knows better.
  virtual std::string UsbSerialOf(std::string_view portName);

  // The current date in the system's short date format and time in its long time format.
  virtual DateTimeTexts DateTimeNow() = 0;
  // A clock that only moves forward, for the production view's stalls and rates.
  virtual std::chrono::steady_clock::time_point SteadyNow() {
    return std::chrono::steady_clock::now();
  }
  // The current local time for records that machines read: ISO 8601 with the offset from
  // UTC, "2026-12-15T10:31:12+01:00". The system clock unless a front end knows better.
  virtual std::string IsoTimeNow();

  // Lists the ports that may hold a unit (see link::ListSerialPorts); notes gets why the
  // port table or some of its ports could not be used.
  virtual std::vector<link::ListedPort> ListSerialPorts(link::PortListNotes& notes) = 0;
};

}  // namespace velmir::gang
