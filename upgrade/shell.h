// Effects that only the upgrade wizard's core asks of its window, beside the ones both
// programs share (shell/shell.h). The window implements them; tests record them. None of
// them may call back into the core before returning.
#pragma once

#include <string_view>
#include <vector>

#include "link/port_listing.h"
#include "shell/shell.h"

namespace velmir::upgrade {

using velmir::shell::BoxKind;
using velmir::shell::GaugeView;
using velmir::shell::Operation;
using velmir::shell::Outcome;
using velmir::shell::OutcomeKind;
using velmir::shell::PortBox;

// The wizard drives one unit; its gauge and its outcomes are channel 1's.
inline constexpr int kWizardChannel = 1;

class Shell : public velmir::shell::Shell {
 public:
  virtual void CaptionChanged(std::string_view caption) = 0;

  // DevLabel: the search state or the unit's name.
  virtual void DevLabelChanged(std::string_view text) = 0;
  // SpdBtnDownLoad and SpdBtnVerify together.
  virtual void OperationButtonsEnabled(bool enabled) = 0;
  virtual void Beep() = 0;

  // Lists the ports that may hold a unit (see link::ListSerialPorts).
  virtual std::vector<link::ListedPort> ListSerialPorts() = 0;
};

}  // namespace velmir::upgrade
