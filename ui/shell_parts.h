// What both windows' shells do alike with the cores' effects: the core's UTF-8 text as a
// QString, and the icon of a box of the core's kind.
#pragma once

#include <QMessageBox>
#include <QString>
#include <exception>
#include <string_view>

#include "shell/shell.h"

namespace velmir::ui {

inline QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Runs a core handler for a window's event. An exception that leaves it (a port that cannot
// be opened) is shown in an error box, never lost and never let into the event loop.
template <typename Handler>
void RunHandler(shell::Shell& effects, Handler&& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    effects.ShowMessageBox(shell::BoxKind::kError, error.what());
  }
}

// Information and error boxes carry their icon; a plain box (file and settings complaints)
// has none.
QMessageBox::Icon IconOf(shell::BoxKind kind);

}  // namespace velmir::ui
