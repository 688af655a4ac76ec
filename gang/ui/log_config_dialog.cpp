/*
 * Builds the log settings controls and keeps their enabled states in step with the operator's
 * clicks. The getters read the controls directly and Settings() gathers them, so there is no
 * second copy: a change counts at once, whether or not the dialog is then left with OK. The
 * handlers of the box and of the name choice set some of the same controls, and the later click
 * decides.
 */
#include "gang/ui/log_config_dialog.h"

#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QStyle>
#include <QVBoxLayout>
#include <utility>

#include "gang/ui/named.h"

namespace velmir::gang::ui {

LogConfigDialog::LogConfigDialog(std::function<std::optional<QString>()> browse,
                                 std::function<void(const QString&)> complain, QWidget* parent)
    : QDialog(parent), browse_(std::move(browse)), complain_(std::move(complain)) {
  setObjectName(QStringLiteral("LogCfgForm"));
  setWindowTitle(QStringLiteral("Config Log File."));
  setModal(true);

  CheckBoxLog = Named(new QCheckBox(QString::fromUtf8("生成Logog文件"), this), "CheckBoxLog");
  CheckBoxLog->setChecked(true);
  RadioGrpCreat = Named(new RadioGroup(QStringLiteral("RadioGrpCreat"),
                                       {QString::fromUtf8("系统自动生成Logo文件"),
                                        QString::fromUtf8("客户指定Log文件")},
                                       1, this),
                        "RadioGrpCreat");
  RadioGrpCreat->setItemIndex(0);
  RadioGrpMod =
      Named(new RadioGroup(QStringLiteral("RadioGroup1"),
                           {QString::fromUtf8("生成新的文件"), QString::fromUtf8("覆盖原文件"),
                            QString::fromUtf8("追加到原文件尾部")},
                           1, this),
            "RadioGrpMod");
  RadioGrpMod->setItemIndex(0);
  // No handler has run yet, so the mode, the name field and the browse button are disabled by hand
  // to match the automatic name chosen above.
  RadioGrpMod->setEnabled(false);
  Label1 = Named(new QLabel(QString::fromUtf8("指定Log文件名：       "), this), "Label1");
  EditLogName = Named(new QLineEdit(QStringLiteral("MTx_2019xx.log"), this), "EditLogName");
  EditLogName->setEnabled(false);
  Labels(Label1, EditLogName);
  SpeedButtonOP = Named(new QPushButton(QString::fromUtf8("浏览"), this), "SpeedButtonOP");
  SpeedButtonOP->setEnabled(false);
  OK = Named(new QPushButton(QStringLiteral("OK"), this), "OK");
  OK->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
  OK->setDefault(true);

  auto* column = new QVBoxLayout(this);
  column->addWidget(CheckBoxLog);
  auto* groups = new QHBoxLayout;
  groups->addWidget(RadioGrpCreat, 1);
  groups->addWidget(RadioGrpMod, 1);
  column->addLayout(groups);
  column->addWidget(Label1);
  auto* nameRow = new QHBoxLayout;
  nameRow->addWidget(EditLogName, 1);
  nameRow->addWidget(SpeedButtonOP);
  column->addLayout(nameRow);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(OK);
  buttons->addStretch(1);
  column->addLayout(buttons);
  setMinimumWidth(460);

  // clicked comes only from the operator, so a setChecked() in code would not run the handler.
  connect(CheckBoxLog, &QCheckBox::clicked, this, &LogConfigDialog::CheckBoxLogClick);
  connect(RadioGrpCreat, &RadioGroup::itemClicked, this, &LogConfigDialog::RadioGrpCreatClick);
  connect(SpeedButtonOP, &QPushButton::clicked, this, &LogConfigDialog::SpeedButtonOPClick);
  connect(OK, &QPushButton::clicked, this, &LogConfigDialog::OKClick);
}

bool LogConfigDialog::LogEnabled() const {
  return CheckBoxLog->isChecked();
}

bool LogConfigDialog::AutoLogName() const {
  return RadioGrpCreat->itemIndex() == 0;
}

// The position in the group is the mode: 0 makes a new file, 1 overwrites the old one, 2 appends
// to it.
std::uint8_t LogConfigDialog::LogFileMode() const {
  return static_cast<std::uint8_t>(RadioGrpMod->itemIndex());
}

// Gives the field's text even when it does not apply: at the start that is the preset name while
// AutoLogName() is true.
QString LogConfigDialog::LogFileName() const {
  return EditLogName->text();
}

LogSettings LogConfigDialog::Settings() const {
  // The values are matched by position, so their order has to be that of the fields of
  // LogSettings.
  return {LogEnabled(), AutoLogName(), LogFileMode(),
          QFile::encodeName(LogFileName()).toStdString()};
}

// All four follow the box, whichever name is chosen.
void LogConfigDialog::CheckBoxLogClick() {
  const bool on = CheckBoxLog->isChecked();
  for (QWidget* control :
       std::initializer_list<QWidget*>{RadioGrpCreat, RadioGrpMod, SpeedButtonOP, EditLogName}) {
    control->setEnabled(on);
  }
}

void LogConfigDialog::RadioGrpCreatClick() {
  const bool userName = RadioGrpCreat->itemIndex() == 1;
  RadioGrpMod->setEnabled(userName);
  SpeedButtonOP->setEnabled(userName);
  EditLogName->setEnabled(userName);
  // The mode goes back to a new file, so an earlier choice to overwrite or append does not carry
  // over.
  RadioGrpMod->setItemIndex(0);
  if (!userName) EditLogName->clear();
}

void LogConfigDialog::SpeedButtonOPClick() {
  // Without a chosen file the name stays as it was.
  if (const std::optional<QString> file = browse_()) EditLogName->setText(*file);
}

void LogConfigDialog::OKClick() {
  if (RadioGrpCreat->itemIndex() == 1 && EditLogName->text().isEmpty()) {
    complain_(QString::fromUtf8("请输入有效的Log文件名称！"));
    EditLogName->setFocus(Qt::OtherFocusReason);
    return;
  }
  // This only hides the dialog; its controls go on holding the settings.
  accept();
}

}  // namespace velmir::gang::ui
