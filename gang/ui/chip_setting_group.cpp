/*
 * Builds the whole settings column in one constructor, from top to bottom: each control gets its
 * start value, limits and object name and goes into a layout. Small factories do the repeated
 * making of labels, check boxes, edits and spin boxes. No signal is connected here, so reacting to
 * the controls is up to the code that holds the group's public pointers. The controls are children
 * of the group or of a widget inside it, so Qt deletes them along with it.
 */
#include "gang/ui/chip_setting_group.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

#include "gang/ui/chip_picture.h"
#include "gang/ui/named.h"

namespace velmir::gang::ui {
namespace {

// The captions are UTF-8 literals, some of them Chinese, hence fromUtf8 here and in the factories
// below.
QLabel* Label(const char* text, const char* name, QWidget* parent) {
  return Named(new QLabel(QString::fromUtf8(text), parent), name);
}

QCheckBox* Check(const char* text, const char* name, QWidget* parent) {
  return Named(new QCheckBox(QString::fromUtf8(text), parent), name);
}

// The text goes in before the limit, and setMaxLength cuts a text that is longer. A start text
// must therefore fit its limit: "0x0000FFF0" fills its 10 characters exactly.
QLineEdit* Edit(const char* text, int maxLength, const char* name, QWidget* parent) {
  auto* edit = Named(new QLineEdit(QString::fromUtf8(text), parent), name);
  edit->setMaxLength(maxLength);
  return edit;
}

// The range must be set before the value: a new QSpinBox runs from 0 to 99 and would turn a start
// value of 500 into 99. The step of 10 suits the timings; a caller that wants another sets it
// afterwards.
QSpinBox* Spin(int minimum, int maximum, int value, const char* name, QWidget* parent) {
  auto* spin = Named(new QSpinBox(parent), name);
  spin->setRange(minimum, maximum);
  spin->setValue(value);
  spin->setSingleStep(10);
  return spin;
}

}  // namespace

// By default Qt's Tab order follows the order in which widgets are created, so moving a creation
// line also changes how the keyboard walks through the group.
ChipSettingGroup::ChipSettingGroup(QWidget* parent) : QGroupBox(parent) {
  setObjectName(QStringLiteral("GroupBox2"));

  // Made with this as parent, the column becomes the group's own layout. The grids and rows below
  // are made without a parent and get their owner when addLayout puts them into the column.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 6, 8, 6);
  column->setSpacing(4);

  // Chip choice and device address.
  auto* chipGrid = new QGridLayout;
  chipGrid->setHorizontalSpacing(4);
  chipGrid->setVerticalSpacing(4);
  // Read-only, so the 16-character limit on typing has nothing to guard; set as a length
  // limit it would cut the start text.
  MCUNameEdit = Named(new QLineEdit(QStringLiteral("Please Select Chip..."), this), "MCUNameEdit");
  MCUNameEdit->setReadOnly(true);
  // font() hands out a copy, so the bold face takes effect only when the font is set back.
  QFont bold = MCUNameEdit->font();
  bold.setBold(true);
  MCUNameEdit->setFont(bold);
  DevButton = Named(new QToolButton(this), "DevButton");
  DevButton->setIcon(QIcon(DrawChipPicture(32)));
  DevButton->setIconSize(QSize(18, 18));
  DevButton->setToolTip(QStringLiteral("Select Chip"));
  EditDevAddr = Edit("0x00", 4, "EditDevAddr", this);
  // 60 pixels, or room for its four characters in a larger font.
  EditDevAddr->setFixedWidth(
      std::max(60, EditDevAddr->fontMetrics().horizontalAdvance(QStringLiteral("0xFF")) + 16));
  DevButton->setAccessibleName(QStringLiteral("Select Chip"));
  QLabel* chipTypeLabel = Label("Chip Type:  ", "LabelChipType", this);
  QLabel* devAddrLabel = Label("Device Address :  ", "LabelDevAddr", this);
  Labels(chipTypeLabel, MCUNameEdit);
  Labels(devAddrLabel, EditDevAddr);
  chipGrid->addWidget(chipTypeLabel, 0, 0);
  chipGrid->addWidget(MCUNameEdit, 0, 1);
  chipGrid->addWidget(DevButton, 0, 2);
  chipGrid->addWidget(devAddrLabel, 1, 0);
  chipGrid->addWidget(EditDevAddr, 1, 1, Qt::AlignLeft);
  column->addLayout(chipGrid);

  // This edit is in no layout and only holds a text. Without hide() it would appear in the group's
  // top left corner as soon as the group is shown. 32767 is QLineEdit's own default limit, so it
  // adds no restriction.
  EditFilName = Edit("EditFilName", 32767, "EditFilName", this);
  EditFilName->hide();
  Spoken(EditFilName, QStringLiteral("File name for the units"));

  // Supply and clock.
  RadioGpVolt =
      Named(new RadioGroup(QStringLiteral("Voltage"),
                           {QStringLiteral("3.3V"), QStringLiteral("5.0V"), QStringLiteral("1.8V")},
                           3, this),
            "RadioGpVolt");
  RadioGpVolt->setItemIndex(1);
  column->addWidget(RadioGpVolt);
  // Three to a row: two rows of clocks keep the column within the window's first height.
  RadioGroupSpd = Named(new RadioGroup(QStringLiteral("Clock Speed"),
                                       {QStringLiteral("I2C 100KHz"), QStringLiteral("I2C 200KHz"),
                                        QStringLiteral("I2C 400KHz"), QStringLiteral("I2C 600KHz"),
                                        QStringLiteral("I2C 800KHz"), QStringLiteral("I2C 1MHz")},
                                       3, this),
                        "RadioGroupSpd");
  RadioGroupSpd->setItemIndex(2);
  column->addWidget(RadioGroupSpd);

  // The two chip-specific boxes share one place: at most one of them is ever shown, and
  // the place keeps its height while both are hidden so nothing below moves.
  auto* chipOptionPlace = Named(new QWidget(this), "ChipOptionPlace");
  auto* chipOptionGrid = new QGridLayout(chipOptionPlace);
  chipOptionGrid->setContentsMargins(0, 0, 0, 0);
  CheckBoxHVP = Check("使用高电压编程", "CheckBoxHVP", chipOptionPlace);
  ChkBoxOscOut = Check("输出时钟(13MHz)", "ChkBoxOscOut", chipOptionPlace);
  // Hiding a box leaves its check state alone: isChecked() is true here from the start, even while
  // the box is hidden.
  ChkBoxOscOut->setChecked(true);
  // Both boxes go into the same cell, so showing one means hiding the other first; shown together
  // they would be drawn over each other.
  chipOptionGrid->addWidget(CheckBoxHVP, 0, 0);
  chipOptionGrid->addWidget(ChkBoxOscOut, 0, 0);
  CheckBoxHVP->hide();
  ChkBoxOscOut->hide();
  // A layout gives hidden widgets no room, so the height is fixed by hand. It is taken from one
  // box for both; a taller box put here would be cut off.
  chipOptionPlace->setFixedHeight(CheckBoxHVP->sizeHint().height());
  column->addWidget(chipOptionPlace);

  // Timing, in milliseconds.
  auto* timeGrid = new QGridLayout;
  timeGrid->setHorizontalSpacing(4);
  timeGrid->setVerticalSpacing(4);
  // A spin box silently pulls a value set from code into its range: 50 set into SpinEditPwDnTim
  // becomes 100.
  SpinEditVddTim = Spin(10, 2000, 100, "SpinEditVddTim", this);
  SpinEditPwDnTim = Spin(100, 2000, 500, "SpinEditPwDnTim", this);
  SpinEditIn = Spin(300, 1500, 500, "SpinEditIn", this);
  SpinEditOut = Spin(300, 2000, 500, "SpinEditOut", this);
  // Disabling only stops the operator: both still hold 500 and can be read and set from code.
  SpinEditIn->setEnabled(false);
  SpinEditOut->setEnabled(false);
  // The table copies the pointers, so the four spin boxes must exist before it.
  const struct {
    const char* caption;
    const char* name;
    QSpinBox* spin;
  } timings[] = {
      {"Power On (ms):", "LabelVddTim", SpinEditVddTim},
      {"Power Off (ms):", "LabelPwDnTim", SpinEditPwDnTim},
      {"Chip In (ms):", "LabelChipIn", SpinEditIn},
      {"Take Off (ms):", "LabelTakeOff", SpinEditOut},
  };
  // Two timings share a grid row, each taking a caption column and a value column: i = 3 gives row
  // 1, with the caption in column 2 and the spin box in column 3. The bound 4 must match the
  // table's length.
  for (int i = 0; i < 4; ++i) {
    QLabel* label = Label(timings[i].caption, timings[i].name, this);
    Labels(label, timings[i].spin);
    timeGrid->addWidget(label, i / 2, (i % 2) * 2);
    timeGrid->addWidget(timings[i].spin, i / 2, (i % 2) * 2 + 1);
  }
  column->addLayout(timeGrid);

  // Options.
  CheckBoxPow = Check("Shut VDD Out After Programmed", "CheckBoxPow", this);
  CheckBoxPow->setChecked(true);
  column->addWidget(CheckBoxPow);
  ChkBoxIgChip = Check("Ignore to Match Chip", "ChkBoxIgChip", this);
  // Unlike the chip options above, this box has no reserved place: showing it pushes everything
  // below it down.
  ChkBoxIgChip->hide();
  column->addWidget(ChkBoxIgChip);
  auto* optionRow = new QHBoxLayout;
  ChkBoxNotBlkErr = Check("Not Blank Chip Error", "ChkBoxNotBlkErr", this);
  CheckBoxAut = Check("Auto Detect Chip", "CheckBoxAut", this);
  optionRow->addWidget(ChkBoxNotBlkErr);
  optionRow->addWidget(CheckBoxAut);
  column->addLayout(optionRow);

  auto* quantityRow = new QHBoxLayout;
  ChkBoxNumb = Check("Quantity Limited:  ", "ChkBoxNumb", this);
  SpinEditNumb = Spin(0, 1000000, 1000, "SpinEditNumb", this);
  // Replaces the step of 10 that Spin has just set.
  SpinEditNumb->setSingleStep(100);
  Spoken(SpinEditNumb, QStringLiteral("Quantity Limit"));
  quantityRow->addWidget(ChkBoxNumb);
  // The stretch gives the spin box all the spare width of the row.
  quantityRow->addWidget(SpinEditNumb, 1);
  column->addLayout(quantityRow);

  // Serial numbers: everything but the feature's own box waits for that box.
  auto* snLine = Named(new QFrame(this), "SNBevel");
  snLine->setFrameShape(QFrame::HLine);
  snLine->setFrameShadow(QFrame::Sunken);
  column->addWidget(snLine);
  CheckBoxSN = Check("添加序列号功能", "CheckBoxSN", this);
  column->addWidget(CheckBoxSN);
  auto* snGrid = new QGridLayout;
  snGrid->setHorizontalSpacing(4);
  // Tight rows: with the split box the group still fits the window's first size.
  snGrid->setVerticalSpacing(3);
  // The limits fit "0x" with eight digits, or with two for GainEdit. They bound only the length,
  // as no validator is set, so the text still has to be parsed by whoever reads it.
  SNEdit = Edit("0x00000000", 10, "SNEdit", this);
  GainEdit = Edit("0x01", 4, "GainEdit", this);
  AddrEdit = Edit("0x0000FFF0", 10, "AddrEdit", this);
  const struct {
    const char* caption;
    const char* name;
    QLineEdit* edit;
  } snFields[] = {
      {"序列号初值：", "LabelSN", SNEdit},
      {"序列号增量：", "LabelGain", GainEdit},
      {"序列号地址：", "LabelSNAddr", AddrEdit},
  };
  // Fills grid rows 0 to 2. The check boxes below are placed from row 3 by fixed numbers, so
  // another field here means moving them too.
  for (int row = 0; row < 3; ++row) {
    QLabel* label = Label(snFields[row].caption, snFields[row].name, this);
    Labels(label, snFields[row].edit);
    snGrid->addWidget(label, row, 0);
    snGrid->addWidget(snFields[row].edit, row, 1);
  }
  SNOrderChk = Check("SN 大端模式", "SNOrderChk", this);
  ChkBoxStrSN = Check("使用ASCII序列号", "ChkBoxStrSN", this);
  ChkBoxPCSN = Check("允许联机序列号", "ChkBoxPCSN", this);
  ChkBoxSNDP = Check("序列号十进制显示", "ChkBoxSNDP", this);
  snGrid->addWidget(SNOrderChk, 3, 0);
  snGrid->addWidget(ChkBoxStrSN, 3, 1);
  snGrid->addWidget(ChkBoxPCSN, 4, 0);
  snGrid->addWidget(ChkBoxSNDP, 4, 1);
  // Each unit of an operation numbers its chips in its own interleaved range.
  ChkBoxSNSplit = Check("Split S/N ranges between devices", "ChkBoxSNSplit", this);
  // Spans both columns, as the caption is too long for one.
  snGrid->addWidget(ChkBoxSNSplit, 5, 0, 1, 2);
  column->addLayout(snGrid);
  ButtonCfgSN =
      Named(new QPushButton(QString::fromUtf8(" 设置固定SN初始数据"), this), "ButtonCfgSN");
  column->addWidget(ButtonCfgSN);
  // CheckBoxSN is left out because it must stay usable, and it starts unchecked, which matches the
  // disabled state set here. A new serial-number control belongs in this list too. The list's type
  // is spelled out because the pointers have different types and none could be deduced.
  for (QWidget* control :
       std::initializer_list<QWidget*>{SNEdit, GainEdit, AddrEdit, SNOrderChk, ChkBoxStrSN,
                                       ChkBoxPCSN, ChkBoxSNDP, ChkBoxSNSplit, ButtonCfgSN}) {
    control->setEnabled(false);
  }
  // Takes up spare height, so that the controls stay together at the top when the group grows.
  column->addStretch(1);
}

}  // namespace velmir::gang::ui
