/*
 * Maps the core's kind of box to the icon Qt draws; a plain or unlisted kind gets none.
 */
#include "ui/shell_parts.h"

namespace velmir::ui {

QMessageBox::Icon IconOf(shell::BoxKind kind) {
  switch (kind) {
    case shell::BoxKind::kInformation:
      return QMessageBox::Information;
    case shell::BoxKind::kError:
      return QMessageBox::Critical;
    case shell::BoxKind::kPlain:
      break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace velmir::ui
