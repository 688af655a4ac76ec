/*
 * Supplies the filter lists and runs Qt's file dialog for opening and saving. Each call builds a
 * fresh dialog, has Configure translate the filters and lets Run show it and return the choice.
 * Both directions share lastDir_, so a folder chosen while opening is also where the next save
 * starts.
 */
#include "gang/ui/file_dialogs.h"

#include <QDir>
#include <QFileInfo>

namespace velmir::gang::ui {
// Order matters: Qt starts with the first filter selected.
QList<FileFilter> AppOpenFilters() {
  return {
      {QStringLiteral("All Application Files (*.Bin,*.Hex,*.S19)"),
       {"*.BIN", "*.HEX", "*.S19", "*.bin", "*.hex", "*.s19"}},
      {QStringLiteral("All Files (*.*)"), {"*"}},
  };
}

QList<FileFilter> BinarySaveFilters() {
  return {{QStringLiteral("All Binary Files(*.BIN)"), {"*.BIN", "*.bin"}}};
}

QList<FileFilter> LogOpenFilters() {
  return {{QStringLiteral("All Log Files(*.Log,*.Txt)"),
           {"*.log", "*.Log", "*.LOG", "*.Txt", "*.txt", "*.TXT"}}};
}

QList<FileFilter> LogSaveFilters() {
  return {{QStringLiteral("All Log Files(*.Log)"), {"*.log", "*.Log", "*.LOG"}}};
}

void QtFileDialogs::Configure(QFileDialog& dialog, const QList<FileFilter>& filters) {
  // The box would show a filter's text and its own pattern list side by side; the text
  // already names the patterns in its own way, so only the text is shown.
  dialog.setOption(QFileDialog::HideNameFilterDetails, true);
  QStringList nameFilters;
  for (const FileFilter& filter : filters) {
    // Gives "All Binary Files(*.BIN) (*.BIN *.bin)". Qt reads the patterns from the last pair of
    // brackets, so brackets within the text do no harm.
    nameFilters << filter.text + QStringLiteral(" (") + filter.patterns.join(QLatin1Char(' ')) +
                       QLatin1Char(')');
  }
  dialog.setNameFilters(nameFilters);
}

std::optional<QString> QtFileDialogs::Run(QFileDialog& dialog) {
  dialog.setDirectory(lastDir_.isEmpty() ? QDir::currentPath() : lastDir_);
  // Leaves before lastDir_ is touched, so a cancelled dialog does not change the next start
  // folder.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  const QString chosen = dialog.selectedFiles().front();
  lastDir_ = QFileInfo(chosen).absolutePath();
  return chosen;
}

std::optional<QString> QtFileDialogs::OpenFile(QWidget* parent, const QList<FileFilter>& filters) {
  QFileDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("OpenDialog1"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  Configure(dialog, filters);
  return Run(dialog);
}

std::optional<QString> QtFileDialogs::SaveFile(QWidget* parent, const QList<FileFilter>& filters,
                                               const QString& defaultSuffix) {
  QFileDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("SaveDialog1"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // Qt adds the suffix only to a name typed without one: with "bin", "image" becomes "image.bin"
  // and "image.hex" stays.
  dialog.setDefaultSuffix(defaultSuffix);
  Configure(dialog, filters);
  return Run(dialog);
}

}  // namespace velmir::gang::ui
