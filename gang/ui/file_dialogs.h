// The open and save dialogs of the main window (OpenDialog1, SaveDialog1) behind a small
// interface, so that the window's handlers can be driven without a real dialog.
#pragma once

#include <QFileDialog>
#include <QString>
#include <QStringList>
#include <optional>

namespace velmir::gang::ui {

// One entry of a dialog's file-type box: the text the operator reads and the patterns it
// stands for. The text keeps its own spelling; the patterns carry both cases, as names on
// this system are case-sensitive.
struct FileFilter {
  QString text;
  QStringList patterns;
};

// Application files, then everything.
QList<FileFilter> AppOpenFilters();
// Binary files only; the default suffix is kSaveSuffix.
QList<FileFilter> BinarySaveFilters();
inline constexpr const char* kSaveSuffix = "bin";
// Log files: the log settings' browse dialog takes .log and .txt, the saved pane .log only;
// the default suffix is kLogSuffix.
QList<FileFilter> LogOpenFilters();
QList<FileFilter> LogSaveFilters();
inline constexpr const char* kLogSuffix = "log";

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // The chosen file's full name, or nullopt when the operator cancelled.
  virtual std::optional<QString> OpenFile(QWidget* parent, const QList<FileFilter>& filters) = 0;
  virtual std::optional<QString> SaveFile(QWidget* parent, const QList<FileFilter>& filters,
                                          const QString& defaultSuffix) = 0;
};

// The real dialogs, modal. The first opens in the current folder, later ones where the
// operator last chose a file.
class QtFileDialogs : public FileDialogs {
 public:
  std::optional<QString> OpenFile(QWidget* parent, const QList<FileFilter>& filters) override;
  std::optional<QString> SaveFile(QWidget* parent, const QList<FileFilter>& filters,
                                  const QString& defaultSuffix) override;

  // Sets up a dialog the way OpenFile and SaveFile run it: the file-type box shows each
  // filter's text and filters by its patterns.
  static void Configure(QFileDialog& dialog, const QList<FileFilter>& filters);

 private:
  std::optional<QString> Run(QFileDialog& dialog);

  QString lastDir_;
};

}  // namespace velmir::gang::ui
