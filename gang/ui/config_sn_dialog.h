// The fixed-data dialog (TConfigSNForm, "Config S/N Constant"): a text written into the
// application image at a chosen address before download, for data that is the same on every
// chip. Made once with the main window and shown modally; its fields keep their texts.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "gang/gang_core.h"

namespace velmir::gang::ui {

class ConfigSnDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ConfigSnDialog(GangCore& core, QWidget* parent = nullptr);

  QLabel* LabelAddr;
  QLineEdit* AddrEditSN;
  QLabel* LabelData;
  QLineEdit* EditDataSN;
  QPushButton* BitBtnCancel;
  QPushButton* BitBtnOK;

  // The core writes the data (or complains that there is none); the dialog closes with the
  // OK result either way.
  void BitBtnOKClick();

 private:
  GangCore& core_;
};

}  // namespace velmir::gang::ui
