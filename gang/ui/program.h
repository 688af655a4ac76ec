// How the gang programmer's main runs its window: the program ends when the window has closed
// and the boxes its closing asked for have been closed.
#pragma once

#include <QCoreApplication>
#include <QObject>

#include "gang/ui/main_window.h"

namespace velmir::gang::ui {

inline void EndProgramWhenClosed(MainWindow& window) {
  // exit, not quit: quit asks the open windows first, and a box could still refuse.
  QObject::connect(
      &window, &MainWindow::closed, QCoreApplication::instance(), [] { QCoreApplication::exit(0); },
      Qt::QueuedConnection);
}

}  // namespace velmir::gang::ui
