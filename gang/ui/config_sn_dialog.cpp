/*
 * Lays out an address field and a data field and, on OK, passes both to the core as plain text;
 * nothing is parsed here. Cancel closes the dialog without calling the core.
 */
#include "gang/ui/config_sn_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QStyle>
#include <QVBoxLayout>

#include "gang/ui/bold_blue.h"
#include "gang/ui/named.h"

namespace velmir::gang::ui {

ConfigSnDialog::ConfigSnDialog(GangCore& core, QWidget* parent) : QDialog(parent), core_(core) {
  setObjectName(QStringLiteral("ConfigSNForm"));
  setWindowTitle(QStringLiteral("Config S/N Constant"));
  setModal(true);

  LabelAddr = Named(new QLabel(QString::fromUtf8("数据存储首地址：   "), this), "LabelAddr");
  AddrEditSN = Named(new QLineEdit(QStringLiteral("0x00000000"), this), "AddrEditSN");
  AddrEditSN->setMaxLength(10);
  MakeBoldBlue(AddrEditSN);
  LabelData = Named(new QLabel(QString::fromUtf8("数据内容：   "), this), "LabelData");
  EditDataSN = Named(new QLineEdit(this), "EditDataSN");
  // The limit counts UTF-16 units, while toStdString() in BitBtnOKClick encodes UTF-8, so the core
  // can receive more than 255 bytes: one Chinese character arrives as three.
  EditDataSN->setMaxLength(255);
  Labels(LabelAddr, AddrEditSN);
  Labels(LabelData, EditDataSN);
  BitBtnCancel = Named(new QPushButton(QStringLiteral("Cancel"), this), "BitBtnCancel");
  BitBtnCancel->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
  BitBtnOK = Named(new QPushButton(QStringLiteral("OK"), this), "BitBtnOK");
  BitBtnOK->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
  // Enter pressed in either field now acts as OK.
  BitBtnOK->setDefault(true);

  auto* grid = new QGridLayout;
  grid->addWidget(LabelAddr, 0, 0);
  grid->addWidget(AddrEditSN, 0, 1);
  grid->addWidget(LabelData, 1, 0);
  grid->addWidget(EditDataSN, 1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(BitBtnOK);
  buttons->addWidget(BitBtnCancel);
  auto* column = new QVBoxLayout(this);
  column->addLayout(grid);
  column->addLayout(buttons);
  setMinimumWidth(420);

  connect(BitBtnOK, &QPushButton::clicked, this, &ConfigSnDialog::BitBtnOKClick);
  connect(BitBtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The result of WriteFixedData does not reach whoever runs the dialog: exec() returns Accepted
// after a false as well, so Accepted must not be read as proof that the data was written.
void ConfigSnDialog::BitBtnOKClick() {
  if (!core_.WriteFixedData(AddrEditSN->text().toStdString(), EditDataSN->text().toStdString())) {
    EditDataSN->setFocus(Qt::OtherFocusReason);
  }
  accept();
}

}  // namespace velmir::gang::ui
