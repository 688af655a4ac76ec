// Controls carry their names from the program's design (SpdBtnDownLoad, ProgressBar1, ...)
// as object names, so tests and style sheets find them, and an accessible name, so that
// assistive technology and desktop test tools can read and press them.
#pragma once

#include <QString>
#include <QWidget>

namespace velmir::upgrade::ui {

template <typename T>
T* Named(T* widget, const char* name, const QString& accessibleName) {
  widget->setObjectName(QString::fromUtf8(name));
  widget->setAccessibleName(accessibleName);
  return widget;
}

}  // namespace velmir::upgrade::ui
