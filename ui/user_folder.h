// Where a window program started from the desktop works: a folder of the user's own for
// the run logs, production logs and records (and the bootloader files the user puts there),
// rather than the home folder, which a desktop start would otherwise give it.
#pragma once

#include <QString>

namespace velmir::ui {

// The argument the desktop entries pass.
inline constexpr const char* kUserFolderArgument = "--user-folder";

// $XDG_DATA_HOME/velmir, or ~/.local/share/velmir when that variable is unset.
QString UserFolderPath();

// Creates the folder on first start (mode 0700), makes it the current folder and names it
// in every window title (the application's display name: "… — records in ~/…"). Returns
// false with *error set, leaving the current folder as it was, when it cannot be made or
// entered. Call after the QApplication is made and before the first window.
bool EnterUserFolder(QString* error);

}  // namespace velmir::ui
