// Controls carry their names from the program's design (SpdBtnDownLoad, GaugeBar3, ...) as
// object names, so tests and style sheets find them.
#pragma once

#include <QObject>
#include <QString>

namespace velmir::gang::ui {

template <typename T>
T* Named(T* object, const char* name) {
  object->setObjectName(QString::fromUtf8(name));
  return object;
}

}  // namespace velmir::gang::ui
