// Velmir200MT: the gang programmer.
#include <QApplication>

#include "gang/ui/about_box.h"
#include "gang/ui/main_window.h"
#include "gang/ui/program.h"
#include "ui/run_program.h"

// Gives RunProgram a callback that makes the main window on its own stack, so the window lives
// until the event loop ends.
int main(int argc, char** argv) {
  return velmir::ui::RunProgram(
      argc, argv, {"Velmir200MT", VELMIR_VERSION, velmir::gang::ui::kProgramTitle}, [] {
        velmir::gang::ui::MainWindow window;
        velmir::gang::ui::EndProgramWhenClosed(window);
        window.show();
        return QApplication::exec();
      });
}
