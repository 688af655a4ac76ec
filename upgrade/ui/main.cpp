// Velmir200XX_VeDiZu: the firmware upgrade wizard for the programmer unit.
#include <QApplication>
#include <cstdio>
#include <string_view>

#include "upgrade/ui/main_window.h"
#include "upgrade/wizard_core.h"

int main(int argc, char** argv) {
  // The only argument: lets a package check ask for the version without a display.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("Velmir200XX_VeDiZu %s\n", VELMIR_VERSION);
    return 0;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(velmir::upgrade::kApplicationTitle));

  velmir::upgrade::ui::TFirmWareUG window;
  window.show();
  return QApplication::exec();
}
