// Velmir200MT: the gang programmer.
#include <QApplication>
#include <cstdio>
#include <string_view>

#include "gang/ui/about_box.h"
#include "gang/ui/main_window.h"
#include "gang/ui/program.h"

int main(int argc, char** argv) {
  // The only argument: lets a package check ask for the version without a display.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("Velmir200MT %s\n", VELMIR_VERSION);
    return 0;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(velmir::gang::ui::kProgramTitle));

  velmir::gang::ui::MainWindow window;
  velmir::gang::ui::EndProgramWhenClosed(window);
  window.show();
  return QApplication::exec();
}
