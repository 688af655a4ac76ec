// The frame both programs' About boxes share: named "AboutForm", titled "About", modal,
// with only a close button in its title bar, and a centred OK button that accepts. Each
// program lays out its own name, version and picture inside.
#pragma once

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>

namespace velmir::ui {

class AboutDialog : public QDialog {
 protected:
  explicit AboutDialog(QWidget* parent);

  // The OK button ("OKButton"), centred; made where the layout wants it, so the order of
  // the dialog's children stays the layout's.
  QDialogButtonBox* MakeOkButtons();
  // The program's name in bold, scaled by scale.
  static void MakeBold(QLabel* name, double scale = 1.0);
};

}  // namespace velmir::ui
