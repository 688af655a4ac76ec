// Controls carry their names from the program's design (SpdBtnDownLoad, GaugeBar3, ...) as
// object names, so tests and style sheets find them; and a name for assistive technology,
// which a control with a caption of its own takes from that caption.
#pragma once

#include <QLabel>
#include <QObject>
#include <QString>
#include <QWidget>

namespace velmir::gang::ui {

template <typename T>
T* Named(T* object, const char* name) {
  object->setObjectName(QString::fromUtf8(name));
  return object;
}

// For a control without a caption of its own.
template <typename T>
T* Spoken(T* control, const QString& name) {
  control->setAccessibleName(name);
  return control;
}

// The label names the control beside it: its text, without the trailing colon and blanks.
inline void Labels(QLabel* label, QWidget* control) {
  label->setBuddy(control);
  QString name = label->text().trimmed();
  while (name.endsWith(QLatin1Char(':')) || name.endsWith(QChar(0xFF1A))) {
    name.chop(1);
    name = name.trimmed();
  }
  control->setAccessibleName(name);
}

}  // namespace velmir::gang::ui
