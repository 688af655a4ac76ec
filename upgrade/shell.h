// Effects that the upgrade wizard's core asks of its window. The window implements them;
// tests record them. None of them may call back into the core before returning.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "link/port_table.h"

namespace velmir::upgrade {

// The whole state of the progress gauge; blue unless red.
struct GaugeView {
  int position = 0;
  int maximum = 100;
  bool red = false;
};

// The port box: the port names it lists and the text it shows.
struct PortBox {
  std::vector<std::string> items;
  std::string text;
  bool operator==(const PortBox&) const = default;
};

enum class BoxKind {
  kInformation,  // the operation succeeded
  kError,        // the operation failed
};

class Shell {
 public:
  virtual ~Shell() = default;

  virtual void CaptionChanged(std::string_view caption) = 0;

  // The information pane.
  virtual void PaneLineAdded(std::string_view line) = 0;
  virtual void PaneCleared() = 0;

  // DevLabel: the search state or the unit's name.
  virtual void DevLabelChanged(std::string_view text) = 0;
  // SpdBtnDownLoad and SpdBtnVerify together.
  virtual void OperationButtonsEnabled(bool enabled) = 0;
  virtual void GaugeChanged(const GaugeView& gauge) = 0;
  virtual void PortBoxChanged(const PortBox& box) = 0;

  // Shows a modal box with an OK button after the current event has returned, so that the
  // core is never re-entered from inside one of its own handlers. onClosed, when set, runs
  // once the operator has closed the box, again from the event loop.
  virtual void ShowMessageBox(BoxKind kind, std::string_view text,
                              std::function<void()> onClosed = {}) = 0;
  virtual void Beep() = 0;

  // Lists the ports that may hold a unit (see link::ListSerialPorts).
  virtual std::vector<link::ListedPort> ListSerialPorts() = 0;

  // A clock that only goes forward, for the reply time-out.
  virtual std::chrono::steady_clock::time_point Now() = 0;
};

}  // namespace velmir::upgrade
