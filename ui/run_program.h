// How each window program's main runs: its own options are judged before anything of Qt is
// made, so "--help", "--version" and a mistyped option answer without a display (and never
// open the window); "--user-folder" (the desktop entry's) works in the user's own folder;
// then the application with its name, and the window that runWindow shows and runs.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace velmir::ui {

struct ProgramNames {
  const char* program;  // "Velmir200MT": the --version line and the start-up complaints
  const char* version;  // the package's version
  const char* title;    // the application's name
};

// What a window program's command line asks for.
struct ProgramArguments {
  enum class Ask { kRun, kHelp, kVersion, kMistake };
  Ask ask = Ask::kRun;
  bool userFolder = false;
  std::string mistake;  // kMistake: what is wrong ("unknown option '--bogus'")
};

// The words after the program's name. Qt's own options (-platform NAME, -style NAME,
// -reverse, ...) are let through to QApplication, with one dash or two.
ProgramArguments ParseProgramArguments(const std::vector<std::string>& args);

// The text --help prints.
std::string ProgramHelp(const ProgramNames& names);

// runWindow makes the window, shows it and returns QApplication::exec()'s result. A mistake
// in the arguments ends the program with status 2, --help and --version with 0.
int RunProgram(int argc, char** argv, const ProgramNames& names,
               const std::function<int()>& runWindow);

}  // namespace velmir::ui
