/*
 * Keeps the station, operator, work order and database string between runs and lets the operator
 * edit them. Values go from LoadStationSettings through Show into the edits; OkClick closes the
 * dialog only when its checks pass, and Settings then reads the edits back for
 * SaveStationSettings. A database string with a password is dropped on loading and refused in the
 * dialog. SaveStationSettings writes what it is given, so the string must have passed OkClick
 * before.
 */
#include "gang/ui/station_dialog.h"

#include <unistd.h>

#include <cerrno>

#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QSettings>
#include <QVBoxLayout>

#include "files/system_reason.h"
#include "gang/ui/named.h"
#include "store/conninfo.h"

namespace velmir::gang::ui {
namespace {

// Loading and saving both open the store here, so they cannot disagree on its name. QSettings can
// be neither copied nor moved; the return works because the object is built directly in the
// caller's variable.
QSettings Kept() {
  return QSettings(QStringLiteral("velmir"), QStringLiteral("Velmir200MT"));
}

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

bool HasControlCharacter(const QString& text) {
  for (const QChar c : text) {
    // Tab (0x09) and line feed (0x0A) are caught, the space (0x20) is not.
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) return true;
  }
  return false;
}

}  // namespace

StationSettings LoadStationSettings() {
  QSettings kept = Kept();
  kept.beginGroup(QStringLiteral("record"));
  StationSettings settings;
  // A key that was never saved reads as an empty string, so a first start yields empty settings
  // and no error.
  settings.identity.station = kept.value(QStringLiteral("station")).toString().toStdString();
  settings.identity.operatorName = kept.value(QStringLiteral("operator")).toString().toStdString();
  settings.identity.workOrder = kept.value(QStringLiteral("work_order")).toString().toStdString();
  settings.database = kept.value(QStringLiteral("database")).toString().toStdString();
  // A string someone put into the file by hand with a password is not used.
  if (!settings.database.empty() && store::ConnInfoHasPassword(settings.database)) {
    // Only the returned settings lose the string; the stored one stays until the next save. The
    // identity is still used.
    settings.database.clear();
  }
  return settings;
}

std::string SaveStationSettings(const StationSettings& settings) {
  QSettings kept = Kept();
  kept.beginGroup(QStringLiteral("record"));
  kept.setValue(QStringLiteral("station"), Q(settings.identity.station));
  kept.setValue(QStringLiteral("operator"), Q(settings.identity.operatorName));
  kept.setValue(QStringLiteral("work_order"), Q(settings.identity.workOrder));
  kept.setValue(QStringLiteral("database"), Q(settings.database));
  // setValue alone may leave the values in memory. sync writes them now, so that status below can
  // tell whether the writing worked.
  kept.sync();
  if (kept.status() == QSettings::NoError) return {};
  // The settings store does not say why; the folder it writes into usually does.
  const std::string file = kept.fileName().toStdString();
  const std::string folder = QFileInfo(kept.fileName()).absolutePath().toStdString();
  // errno means something only after access has failed. With a writable folder err stays 0, and
  // the reason is taken from the status of QSettings instead.
  const int err = ::access(folder.c_str(), W_OK) != 0 ? errno : 0;
  return file + ": cannot write (" +
         (err != 0 ? files::SystemReason(err)
                   : std::string(kept.status() == QSettings::FormatError ? "not a settings file"
                                                                         : "access refused")) +
         ")";
}

StationDialog::StationDialog(std::function<void(const QString&)> complain, QWidget* parent)
    : QDialog(parent), complain_(std::move(complain)) {
  setObjectName(QStringLiteral("StationForm"));
  setWindowTitle(QStringLiteral("Station"));
  auto* form = new QFormLayout;
  // Builds one form row and returns its edit. Labels also derives the edit's accessible name from
  // the caption: "Work order:" becomes "Work order".
  const auto edit = [&](const char* name, const char* caption, const QString& placeholder) {
    auto* line = Named(new QLineEdit(this), name);
    line->setPlaceholderText(placeholder);
    line->setMaxLength(200);
    auto* label = new QLabel(QString::fromUtf8(caption), this);
    Labels(label, line);
    form->addRow(label, line);
    return line;
  };
  // The host name is only a placeholder: it shows while the edit is empty but is not its text, so
  // Settings returns an empty station.
  EditStation = edit("EditStation", "Station:", Q(record::HostStationName()));
  EditOperator = edit("EditOperator", "Operator:", QString());
  EditWorkOrder = edit("EditWorkOrder", "Work order:", QString());
  EditDatabase =
      edit("EditDatabase", "Database:", QStringLiteral("host=db dbname=line user=velmir"));
  // Lifts the limit of 200 that edit has set, as a connection string can be longer.
  EditDatabase->setMaxLength(1000);
  DatabaseHint = Named(new QLabel(QStringLiteral("PostgreSQL connection string; the password goes "
                                                 "in ~/.pgpass. Empty: the record stays in the "
                                                 "CSV files only."),
                                  this),
                       "DatabaseHint");
  DatabaseHint->setWordWrap(true);
  OK = Named(new QPushButton(QStringLiteral("OK"), this), "OK");
  Cancel = Named(new QPushButton(QStringLiteral("Cancel"), this), "Cancel");
  // Enter in an edit then presses OK and so runs the checks.
  OK->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(OK);
  buttons->addWidget(Cancel);
  auto* column = new QVBoxLayout(this);
  column->addLayout(form);
  column->addWidget(DatabaseHint);
  column->addLayout(buttons);
  connect(OK, &QPushButton::clicked, this, &StationDialog::OkClick);
  connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void StationDialog::Show(const StationSettings& settings) {
  EditStation->setText(Q(settings.identity.station));
  EditOperator->setText(Q(settings.identity.operatorName));
  EditWorkOrder->setText(Q(settings.identity.workOrder));
  EditDatabase->setText(Q(settings.database));
}

StationSettings StationDialog::Settings() const {
  StationSettings settings;
  // Trimmed like the database string in OkClick, so what was checked there is what is returned
  // here. An edit with nothing but blanks counts as empty.
  settings.identity.station = EditStation->text().trimmed().toStdString();
  settings.identity.operatorName = EditOperator->text().trimmed().toStdString();
  settings.identity.workOrder = EditWorkOrder->text().trimmed().toStdString();
  settings.database = EditDatabase->text().trimmed().toStdString();
  return settings;
}

void StationDialog::OkClick() {
  for (QLineEdit* line : {EditStation, EditOperator, EditWorkOrder, EditDatabase}) {
    // Tests the text before trimming, so a tab at the end is refused too. The first edit at fault
    // gets the focus and the dialog stays open.
    if (HasControlCharacter(line->text())) {
      complain_(QStringLiteral("Control characters are not taken."));
      line->setFocus();
      return;
    }
  }
  const std::string database = EditDatabase->text().trimmed().toStdString();
  // An empty string is a valid choice and skips both checks.
  if (!database.empty()) {
    // An empty result means the string was accepted. The password test follows only for a string
    // that passed this one.
    if (const std::string error = store::CheckConnInfo(database); !error.empty()) {
      complain_(Q("Database: " + error));
      EditDatabase->setFocus();
      return;
    }
    if (store::ConnInfoHasPassword(database)) {
      complain_(
          QStringLiteral("Database: a password is not kept in the settings; put it in "
                         "~/.pgpass (mode 0600)."));
      EditDatabase->setFocus();
      return;
    }
  }
  accept();
}

}  // namespace velmir::gang::ui
