// The chip selection dialog: the two series, the chips of the chosen series, and an edit
// that takes the chosen name or any name the operator types. Made once with the main window
// and shown modally each time; every showing starts again from the first series and chip.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <cstddef>
#include <string>

#include "gang/gang_core.h"

namespace velmir::gang::ui {

class ChipSelectDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ChipSelectDialog(GangCore& core, QWidget* parent = nullptr);

  QLabel* LabelSeries;
  QListWidget* ListBoxSeries;
  QLabel* LabelChips;
  QListWidget* ListBoxChips;
  QLabel* LabelSelected;
  QLineEdit* EditSelChip;
  QLabel* LabelInput;
  QPushButton* BitBtnOK;
  QPushButton* BitBtnCancel;

  // Refills the series and picks the first series and its first chip.
  void FormShow();
  // Refills the chips of the series now chosen and picks the first.
  void ListBoxSeriesClick();
  void ListBoxChipsClick();
  // A double click on a chip: confirms it in the core and leaves the dialog open. The OK
  // button closes the dialog; the main window then chooses the chip in the core.
  void BitBtnOKClick();

  // What the dialog holds: the series chosen in the list (the first when none is) and the
  // name in the edit.
  std::size_t ChosenSeries() const;
  std::string ChosenName() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  GangCore& core_;
};

}  // namespace velmir::gang::ui
