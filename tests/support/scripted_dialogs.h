// The main window's open and save dialogs, answered from a script: each dialog takes the
// next file (nullopt: cancelled; an empty script cancels too) and records how it was asked.
#pragma once

#include <QString>
#include <deque>
#include <optional>
#include <utility>

#include "gang/ui/file_dialogs.h"

namespace velmir::gang::ui {

class ScriptedDialogs : public FileDialogs {
 public:
  std::optional<QString> OpenFile(QWidget*, const QList<FileFilter>& filters) override {
    ++opens;
    lastFilters = filters;
    return Next();
  }
  std::optional<QString> SaveFile(QWidget*, const QList<FileFilter>& filters,
                                  const QString& defaultSuffix) override {
    ++saves;
    lastFilters = filters;
    lastSuffix = defaultSuffix;
    return Next();
  }

  std::deque<std::optional<QString>> answers;
  int opens = 0;
  int saves = 0;
  QList<FileFilter> lastFilters;
  QString lastSuffix;

 private:
  std::optional<QString> Next() {
    if (answers.empty() || !answers.front().has_value()) {
      if (!answers.empty()) answers.pop_front();
      return std::nullopt;
    }
    QString file = std::move(*answers.front());
    answers.pop_front();
    return file;
  }
};

}  // namespace velmir::gang::ui
