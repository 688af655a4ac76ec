// The About box: the program's name and version, and OK.
#pragma once

#include "ui/about_dialog.h"

namespace velmir::upgrade::ui {

inline constexpr const char* kAboutName = "Velmir200XX Firmware Upgrade Wizard.";
inline constexpr const char* kAboutVersion = "Version V2.3";

class TAboutForm : public velmir::ui::AboutDialog {
  Q_OBJECT

 public:
  explicit TAboutForm(QWidget* parent = nullptr);
};

}  // namespace velmir::upgrade::ui
