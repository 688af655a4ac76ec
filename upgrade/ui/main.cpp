// Velmir200XX_VeDiZu: the firmware upgrade wizard for the programmer unit.
#include <QApplication>

#include "ui/run_program.h"
#include "upgrade/ui/main_window.h"
#include "upgrade/wizard_core.h"

int main(int argc, char** argv) {
  return velmir::ui::RunProgram(
      argc, argv, {"Velmir200XX_VeDiZu", VELMIR_VERSION, velmir::upgrade::kApplicationTitle}, [] {
        velmir::upgrade::ui::TFirmWareUG window;
        window.show();
        return QApplication::exec();
      });
}
