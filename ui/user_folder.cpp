/*
 * Finds, creates and enters the user's own folder, then names it in the window titles. Each step
 * that can fail reports through *error before the current folder has changed.
 */
#include "ui/user_folder.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QStandardPaths>

namespace velmir::ui {

QString UserFolderPath() {
  // GenericDataLocation is $XDG_DATA_HOME, else ~/.local/share.
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
         QStringLiteral("/velmir");
}

bool EnterUserFolder(QString* error) {
  const QString path = UserFolderPath();
  QDir folder(path);
  if (!folder.exists()) {
    // mkpath also makes missing parents; the permissions below are set only on a folder made here,
    // never on an existing one.
    if (!QDir().mkpath(path)) {
      *error = QStringLiteral("cannot create %1").arg(path);
      return false;
    }
    // Records and logs are the user's own business.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  if (!QDir::setCurrent(path)) {
    *error = QStringLiteral("cannot enter %1").arg(path);
    return false;
  }
  QString shown = QDir::cleanPath(path);
  const QString home = QDir::homePath();
  // The slash keeps a home of /home/ann from matching /home/anna/x.
  if (shown.startsWith(home + QLatin1Char('/'))) shown.replace(0, home.size(), QStringLiteral("~"));
  QGuiApplication::setApplicationDisplayName(QStringLiteral("records in %1").arg(shown));
  return true;
}

}  // namespace velmir::ui
