// The settings group of the "Chip Setting " page (GroupBox2): chip choice, device address,
// voltage, clock speed, chip options, timing, quantity limit and the serial-number
// controls, with their start captions, limits and enabled states. Every control carries
// its window name as objectName.
#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>

#include "gang/ui/radio_group.h"

namespace velmir::gang::ui {

class ChipSettingGroup : public QGroupBox {
  Q_OBJECT

 public:
  explicit ChipSettingGroup(QWidget* parent = nullptr);

  // Chip choice.
  QLineEdit* MCUNameEdit;
  QToolButton* DevButton;
  QLineEdit* EditDevAddr;
  QLineEdit* EditFilName;  // hidden; its text travels in the download start packet

  RadioGroup* RadioGpVolt;
  RadioGroup* RadioGroupSpd;
  QCheckBox* CheckBoxHVP;
  QCheckBox* ChkBoxOscOut;

  // Programming options and timing.
  QSpinBox* SpinEditVddTim;
  QSpinBox* SpinEditPwDnTim;
  QCheckBox* CheckBoxPow;
  QCheckBox* ChkBoxIgChip;
  QCheckBox* ChkBoxNotBlkErr;
  QCheckBox* CheckBoxAut;
  QSpinBox* SpinEditIn;
  QSpinBox* SpinEditOut;
  QCheckBox* ChkBoxNumb;
  QSpinBox* SpinEditNumb;

  // Serial numbers.
  QCheckBox* CheckBoxSN;
  QLineEdit* SNEdit;
  QLineEdit* GainEdit;
  QLineEdit* AddrEdit;
  QCheckBox* SNOrderChk;
  QCheckBox* ChkBoxStrSN;
  QCheckBox* ChkBoxPCSN;
  QCheckBox* ChkBoxSNDP;
  QCheckBox* ChkBoxSNSplit;  // serial-number ranges split between the units
  QPushButton* ButtonCfgSN;
};

}  // namespace velmir::gang::ui
