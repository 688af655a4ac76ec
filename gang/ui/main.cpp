// Velmir200MT: the gang programmer.
#include <QApplication>

#include "gang/ui/about_box.h"
#include "gang/ui/main_window.h"
#include "gang/ui/program.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(velmir::gang::ui::kProgramTitle));

  velmir::gang::ui::MainWindow window;
  velmir::gang::ui::EndProgramWhenClosed(window);
  window.show();
  return QApplication::exec();
}
