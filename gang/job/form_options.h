// What the main form's option controls hold when the operator starts an operation: the
// click carries them to the core as they stand, and GatherSettings turns them into the
// settings block's fields. The start values are the controls' own.
#pragma once

#include <string>

namespace velmir::gang {

struct SerialNumberOptions {
  bool CheckBoxSN = false;  // the feature is on
  std::string SNEdit = "0x00000000";
  std::string GainEdit = "0x01";
  std::string AddrEdit = "0x0000FFF0";
  bool ChkBoxStrSN = false;  // ASCII serial number
  bool ChkBoxSNDP = false;   // decimal serial number
  // Each unit of an operation gets its own interleaved range (see gang/sn_split.h).
  bool SnSplit = false;
  bool operator==(const SerialNumberOptions&) const = default;
};

struct FormOptions {
  std::string EditDevAddr = "0x00";
  int SpinEditVddTim = 100;  // ms
  int SpinEditPwDnTim = 500;
  bool CheckBoxPow = true;  // shut the supply off after programming
  bool ChkBoxIgChip = false;
  bool ChkBoxNotBlkErr = false;
  int SpinEditIn = 500;
  int SpinEditOut = 500;
  bool CheckBoxAut = false;
  bool ChkBoxOscOut = true;
  bool CheckBoxHVP = false;
  int RadioGpVolt = 1;  // item index: 3.3V, 5.0V, 1.8V
  bool ChkBoxNumb = false;
  int SpinEditNumb = 1000;
  SerialNumberOptions sn;
  int RadioGroupSpd = 2;  // item index: 100, 200, 400, 600, 800 kHz, 1 MHz
  bool operator==(const FormOptions&) const = default;
};

}  // namespace velmir::gang
