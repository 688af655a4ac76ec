// The About box: the program's name, its version, a picture and OK.
#pragma once

#include "ui/about_dialog.h"

namespace velmir::gang::ui {

inline constexpr const char* kProgramTitle = "Velmir200MT ZorEZ Programmer";
inline constexpr const char* kProgramVersion = "Version V1.39";

class AboutBox : public velmir::ui::AboutDialog {
  Q_OBJECT

 public:
  explicit AboutBox(QWidget* parent = nullptr);
};

}  // namespace velmir::gang::ui
