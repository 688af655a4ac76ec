// How each window program's main runs: "--version" answers without a display (for the
// package check), "--user-folder" (the desktop entry's) works in the user's own folder, then
// the application with its name, and the window that runWindow shows and runs.
#pragma once

#include <functional>

namespace velmir::ui {

struct ProgramNames {
  const char* program;  // "Velmir200MT": the --version line and the start-up complaints
  const char* version;  // the package's version
  const char* title;    // the application's name
};

// runWindow makes the window, shows it and returns QApplication::exec()'s result.
int RunProgram(int argc, char** argv, const ProgramNames& names,
               const std::function<int()>& runWindow);

}  // namespace velmir::ui
