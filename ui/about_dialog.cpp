/*
 * Builds what the programs' About boxes have in common: the constructor sets up the window itself,
 * and two helpers make or style parts for a derived dialog to place.
 */
#include "ui/about_dialog.h"

#include <QPushButton>
#include <QString>

namespace velmir::ui {

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("AboutForm"));
  setWindowTitle(QStringLiteral("About"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setModal(true);
}

QDialogButtonBox* AboutDialog::MakeOkButtons() {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal, this);
  buttons->setCenterButtons(true);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("OKButton"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  return buttons;
}

// Changes a copy of the label's font and sets it back; a 10-point name with scale 1.5 ends at 15
// points.
void AboutDialog::MakeBold(QLabel* name, double scale) {
  QFont bold = name->font();
  bold.setBold(true);
  if (scale != 1.0) bold.setPointSizeF(bold.pointSizeF() * scale);
  name->setFont(bold);
}

}  // namespace velmir::ui
