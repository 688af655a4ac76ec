// Velmir200XX_VeDiZu: the firmware upgrade wizard for the programmer unit.
#include <QApplication>

#include "upgrade/ui/main_window.h"
#include "upgrade/wizard_core.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(velmir::upgrade::kApplicationTitle));

  velmir::upgrade::ui::TFirmWareUG window;
  window.show();
  return QApplication::exec();
}
