// What the gang programmer's routines may say to the operator. The core implements it over
// its information pane and message boxes; tests record it.
#pragma once

#include <string_view>

namespace velmir::gang {

class Reporter {
 public:
  virtual ~Reporter() = default;
  // A pane line: "> ", the date and time, a blank, then text.
  virtual void InfoLine(std::string_view text) = 0;
  // An empty line straight into the pane, without date and time.
  virtual void EmptyLine() = 0;
  // A plain message box: the program title, the text and an OK button.
  virtual void MessageBox(std::string_view text) = 0;
};

}  // namespace velmir::gang
