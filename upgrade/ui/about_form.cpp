#include "upgrade/ui/about_form.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "upgrade/ui/named.h"

namespace velmir::upgrade::ui {

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("AboutForm"));
  setWindowTitle(QStringLiteral("About"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setModal(true);

  const QString nameText = QString::fromUtf8(kAboutName);
  auto* name = Named(new QLabel(nameText, this), "ProductName", nameText);
  QFont bold = name->font();
  bold.setBold(true);
  name->setFont(bold);
  const QString versionText = QString::fromUtf8(kAboutVersion);
  auto* version = Named(new QLabel(versionText, this), "Version", versionText);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal, this);
  buttons->setCenterButtons(true);
  Named(buttons->button(QDialogButtonBox::Ok), "OKButton", QStringLiteral("OK"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 16, 20, 12);
  column->setSpacing(10);
  column->addWidget(name);
  column->addWidget(version);
  column->addWidget(buttons);
  column->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace velmir::upgrade::ui
