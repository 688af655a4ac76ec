#include "ui/run_program.h"

#include <QApplication>
#include <QString>
#include <cstdio>
#include <string_view>

#include "ui/user_folder.h"

namespace velmir::ui {

int RunProgram(int argc, char** argv, const ProgramNames& names,
               const std::function<int()>& runWindow) {
  // The only arguments: --version lets a package check ask for the version without a
  // display; --user-folder (the desktop entry's) works in the user's own folder.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("%s %s\n", names.program, names.version);
    return 0;
  }
  const bool userFolder = argc == 2 && std::string_view(argv[1]) == kUserFolderArgument;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(names.title));
  if (QString error; userFolder && !EnterUserFolder(&error)) {
    std::fprintf(stderr, "%s: %s; working in the current folder\n", names.program,
                 qPrintable(error));
  }
  return runWindow();
}

}  // namespace velmir::ui
