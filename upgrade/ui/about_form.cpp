/*
 * Builds the About box as a column of bold name, version and OK button. The labels and the layout
 * are children of the dialog, which deletes them.
 */
#include "upgrade/ui/about_form.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "upgrade/ui/named.h"

namespace velmir::upgrade::ui {

TAboutForm::TAboutForm(QWidget* parent) : velmir::ui::AboutDialog(parent) {
  const QString nameText = QString::fromUtf8(kAboutName);
  auto* name = Named(new QLabel(nameText, this), "ProductName", nameText);
  MakeBold(name);
  const QString versionText = QString::fromUtf8(kAboutVersion);
  auto* version = Named(new QLabel(versionText, this), "Version", versionText);

  QDialogButtonBox* buttons = MakeOkButtons();
  Named(buttons->button(QDialogButtonBox::Ok), "OKButton", QStringLiteral("OK"));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 16, 20, 12);
  column->setSpacing(10);
  column->addWidget(name);
  column->addWidget(version);
  column->addWidget(buttons);
  // The dialog keeps to the size its contents ask for, so a longer name or version widens it and
  // the user cannot resize it.
  column->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace velmir::upgrade::ui
