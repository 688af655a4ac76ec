// "Station...": where and for whom the chips are made (station, operator, work order) and the
// central store's database, as every production record line names them. Kept between runs in
// the user's configuration (QSettings: velmir/Velmir200MT, group "record").
//
// The database's connection string is kept without a password: a password in a settings
// file would lie there in the clear. libpq takes it from ~/.pgpass (mode 0600) or from
// PGPASSFILE; a string with a password is refused with that hint.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <functional>
#include <string>

#include "record/production_record.h"

namespace velmir::gang::ui {

struct StationSettings {
  record::RecordIdentity identity;  // an empty station: the host name
  std::string database;             // a libpq connection string without password; empty: none
};

// The user's kept settings, and keeping them.
StationSettings LoadStationSettings();
// Keeps the settings for the next start; "" or what failed, with the reason.
std::string SaveStationSettings(const StationSettings& settings);

class StationDialog : public QDialog {
  Q_OBJECT

 public:
  // complain shows a plain message box.
  StationDialog(std::function<void(const QString&)> complain, QWidget* parent = nullptr);

  // Fills the edits from settings; the dialog then runs modally.
  void Show(const StationSettings& settings);
  // The edits as settings; valid after accept().
  StationSettings Settings() const;

  QLineEdit* EditStation;
  QLineEdit* EditOperator;
  QLineEdit* EditWorkOrder;
  QLineEdit* EditDatabase;
  QLabel* DatabaseHint;
  QPushButton* OK;
  QPushButton* Cancel;

 private:
  void OkClick();
  std::function<void(const QString&)> complain_;
};

}  // namespace velmir::gang::ui
