// The effects that both programs' cores ask of their front ends: the information pane, a
// unit's gauge, the port list, a message box, a clock that only goes forward and the end of
// an operation. Each program's shell (gang/shell.h, upgrade/shell.h) adds only its own. The
// window implements them; velmir-cli and the tests record them. None of them may call back
// into the core before returning.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/outcome.h"

namespace velmir::shell {

// The whole state of a progress gauge; blue unless red.
struct GaugeView {
  bool enabled = false;  // the gang window greys out a lost unit's gauge; the wizard ignores it
  int position = 0;
  int maximum = 100;
  bool red = false;  // failure colour
  bool operator==(const GaugeView&) const = default;
};

// The port box: the port names it lists and the text it shows. The cores make it from the
// port listing's data (link::ListSerialPorts); the windows show it as it is.
struct PortBox {
  std::vector<std::string> items;
  std::string text;
  bool operator==(const PortBox&) const = default;
};

enum class BoxKind {
  kInformation,  // an unmet precondition, or the wizard's success: information icon, OK
  kError,        // a failure: error icon, OK
  kPlain,        // file and settings complaints: text and OK, no icon
};

class Shell {
 public:
  virtual ~Shell() = default;

  // The information pane.
  virtual void PaneLineAdded(std::string_view line) = 0;
  virtual void PaneCleared() = 0;

  // channel: 1..8; the wizard's one gauge is 1.
  virtual void GaugeChanged(int channel, const GaugeView& gauge) = 0;
  virtual void PortBoxChanged(const PortBox& box) = 0;

  // Shows a modal box after the current event has returned, so that the core is never
  // re-entered from inside one of its own handlers (a modal box runs a nested event loop
  // in which ports keep delivering). onClosed, when set, runs once the operator has closed
  // the box, again from the event loop.
  virtual void ShowMessageBox(BoxKind kind, std::string_view text,
                              std::function<void()> onClosed = {}) = 0;

  // An operation on one unit ended. Told after the gauge, the pane line and the box that
  // show it have been asked for; a front end that decides from results counts these.
  virtual void OperationEnded(const Outcome& outcome) { static_cast<void>(outcome); }

  // A clock that only moves forward, for time-outs, stalls and rates.
  virtual std::chrono::steady_clock::time_point SteadyNow();
};

}  // namespace velmir::shell
