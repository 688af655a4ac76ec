// Velmir200MT: the gang programmer.
#include <QApplication>
#include <cstdio>
#include <string_view>

#include "gang/ui/about_box.h"
#include "gang/ui/main_window.h"
#include "gang/ui/program.h"
#include "ui/user_folder.h"

int main(int argc, char** argv) {
  // The only arguments: --version lets a package check ask for the version without a
  // display; --user-folder (the desktop entry's) works in the user's own folder.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("Velmir200MT %s\n", VELMIR_VERSION);
    return 0;
  }
  const bool userFolder = argc == 2 && std::string_view(argv[1]) == velmir::ui::kUserFolderArgument;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(velmir::gang::ui::kProgramTitle));
  if (QString error; userFolder && !velmir::ui::EnterUserFolder(&error)) {
    std::fprintf(stderr, "Velmir200MT: %s; working in the current folder\n", qPrintable(error));
  }

  velmir::gang::ui::MainWindow window;
  velmir::gang::ui::EndProgramWhenClosed(window);
  window.show();
  return QApplication::exec();
}
