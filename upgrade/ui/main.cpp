// Velmir200XX_VeDiZu: the firmware upgrade wizard for the programmer unit.
#include <QApplication>
#include <cstdio>
#include <string_view>

#include "ui/user_folder.h"
#include "upgrade/ui/main_window.h"
#include "upgrade/wizard_core.h"

int main(int argc, char** argv) {
  // The only arguments: --version lets a package check ask for the version without a
  // display; --user-folder (the desktop entry's) works in the user's own folder.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("Velmir200XX_VeDiZu %s\n", VELMIR_VERSION);
    return 0;
  }
  const bool userFolder = argc == 2 && std::string_view(argv[1]) == velmir::ui::kUserFolderArgument;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(velmir::upgrade::kApplicationTitle));
  if (QString error; userFolder && !velmir::ui::EnterUserFolder(&error)) {
    std::fprintf(stderr, "Velmir200XX_VeDiZu: %s; working in the current folder\n",
                 qPrintable(error));
  }

  velmir::upgrade::ui::TFirmWareUG window;
  window.show();
  return QApplication::exec();
}
