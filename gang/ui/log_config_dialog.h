// The log settings dialog (TLogCfgForm, "Config Log File."): whether the run log is written
// when the main window closes, under an automatic name or the operator's, and how the
// operator's file is written. Made once with the main window and kept for the whole run; the
// settings live only in its controls and every run starts from their defaults.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "gang/production/run_log.h"
#include "gang/ui/radio_group.h"

namespace velmir::gang::ui {

class LogConfigDialog : public QDialog {
  Q_OBJECT

 public:
  // browse runs the open dialog (OpenDialogLog) and gives the chosen file's full name;
  // complain shows a plain message box.
  LogConfigDialog(std::function<std::optional<QString>()> browse,
                  std::function<void(const QString&)> complain, QWidget* parent = nullptr);

  QCheckBox* CheckBoxLog;
  RadioGroup* RadioGrpCreat;
  RadioGroup* RadioGrpMod;
  QLabel* Label1;
  QLineEdit* EditLogName;
  QPushButton* SpeedButtonOP;
  QPushButton* OK;

  bool LogEnabled() const;
  bool AutoLogName() const;
  std::uint8_t LogFileMode() const;
  QString LogFileName() const;
  // The four, for the core; the file name in the system's file-name encoding.
  LogSettings Settings() const;

  void CheckBoxLogClick();
  void RadioGrpCreatClick();
  void SpeedButtonOPClick();
  // With the operator's name chosen and the name empty: the complaint, the focus on the name
  // and the dialog stays open. Otherwise the dialog closes.
  void OKClick();

 private:
  std::function<std::optional<QString>()> browse_;
  std::function<void(const QString&)> complain_;
};

}  // namespace velmir::gang::ui
