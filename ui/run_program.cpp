/*
 * Reads the command line before any QApplication exists, so help, version and mistakes are
 * answered without starting the GUI. Only a plain run goes on to create the application, change to
 * the user's folder if asked, and hand over to runWindow, whose result becomes the exit code. Qt's
 * own options are checked here but left in argv for QApplication to take.
 */
#include "ui/run_program.h"

#include <QApplication>
#include <QString>
#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "ui/user_folder.h"

namespace velmir::ui {
namespace {

// The options QApplication takes itself (qguiapplication.cpp, qapplication.cpp, the X11
// platform's), by whether a value follows.
constexpr std::array<std::string_view, 15> kQtWithValue = {"platform",        "platformpluginpath",
                                                           "platformtheme",   "plugin",
                                                           "qwindowgeometry", "qwindowicon",
                                                           "qwindowtitle",    "geometry",
                                                           "display",         "style",
                                                           "stylesheet",      "session",
                                                           "title",           "name",
                                                           "qmljsdebugger"};
constexpr std::array<std::string_view, 6> kQtFlags = {"reverse", "widgetcount", "nograb",
                                                      "dograb",  "sync",        "testability"};

template <std::size_t N>
bool Among(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// Reads every argument even after --help or --version, so a later mistake still wins: "--help
// --bogus" is a mistake. Help beats version in either order, because --version only replaces kRun
// while --help overwrites whatever was set.
ProgramArguments ParseProgramArguments(const std::vector<std::string>& args) {
  ProgramArguments parsed;
  auto mistake = [&parsed](std::string text) {
    parsed.ask = ProgramArguments::Ask::kMistake;
    parsed.mistake = std::move(text);
    return parsed;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view word = args[i];
    if (word == "--help" || word == "-h") {
      parsed.ask = ProgramArguments::Ask::kHelp;
      continue;
    }
    if (word == "--version") {
      if (parsed.ask == ProgramArguments::Ask::kRun) parsed.ask = ProgramArguments::Ask::kVersion;
      continue;
    }
    if (word == kUserFolderArgument) {
      parsed.userFolder = true;
      continue;
    }
    // The length test comes first because an empty argument has no word[0], and it also guarantees
    // the word[1] read below. A lone "-" is refused here too.
    if (word.size() < 2 || word[0] != '-') {
      return mistake("unexpected argument '" + args[i] + "'");
    }
    // One or two dashes are accepted alike, and anything from "=" on is cut off before the lookup:
    // "--style=fusion" and "-style" both give "style".
    std::string_view name = word.substr(word[1] == '-' ? 2 : 1);
    const std::size_t eq = name.find('=');
    const bool inlineValue = eq != std::string_view::npos;
    name = name.substr(0, eq);
    if (Among(kQtWithValue, name)) {
      // Without an inline value, the next argument is skipped unread, whatever it looks like: in
      // "-title --help", "--help" is the title and no help is shown. With "=", i stays put, since
      // the value is in the same word.
      if (!inlineValue && ++i >= args.size()) {
        return mistake("option '" + std::string(word) + "' needs a value");
      }
      continue;
    }
    if (Among(kQtFlags, name)) continue;
    return mistake("unknown option '" + args[i] + "'");
  }
  return parsed;
}

std::string ProgramHelp(const ProgramNames& names) {
  const std::string program = names.program;
  return "Usage: " + program + " [--user-folder] [QT-OPTION]...\n" + names.title +
         ".\n\n"
         "Options:\n"
         "  --user-folder   work in the user's own folder ($XDG_DATA_HOME/velmir,\n"
         "                  ~/.local/share/velmir) instead of the current one\n"
         "  -h, --help      show this help and exit\n"
         "  --version       show the version and exit\n\n"
         "Qt's own options (-platform NAME, -style NAME, -reverse, ...) are passed on.\n"
         "See 'man " +
         program + "'.\n";
}

int RunProgram(int argc, char** argv, const ProgramNames& names,
               const std::function<int()>& runWindow) {
  const ProgramArguments args =
      ParseProgramArguments(std::vector<std::string>(argv + 1, argv + argc));
  switch (args.ask) {
    case ProgramArguments::Ask::kHelp:
      std::fputs(ProgramHelp(names).c_str(), stdout);
      return 0;
    case ProgramArguments::Ask::kVersion:
      std::printf("%s %s\n", names.program, names.version);
      return 0;
    case ProgramArguments::Ask::kMistake:
      std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", names.program,
                   args.mistake.c_str(), names.program);
      return 2;
    case ProgramArguments::Ask::kRun:
      break;
  }
  // Must exist before runWindow creates any widget, and as a local it outlives everything
  // runWindow does.
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(names.title));
  // The folder is entered only on request, and before the window exists, so runWindow starts in
  // it. Failure is reported but doesn't stop the program.
  if (QString error; args.userFolder && !EnterUserFolder(&error)) {
    std::fprintf(stderr, "%s: %s; working in the current folder\n", names.program,
                 qPrintable(error));
  }
  return runWindow();
}

}  // namespace velmir::ui
