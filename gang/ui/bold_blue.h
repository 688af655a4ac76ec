// The look of a value the operator chooses or types in a dialog: bold and blue.
#pragma once

#include <QFont>
#include <QPalette>
#include <QWidget>

namespace velmir::gang::ui {

inline void MakeBoldBlue(QWidget* widget) {
  QFont font = widget->font();
  font.setBold(true);
  widget->setFont(font);
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, Qt::blue);
  palette.setColor(QPalette::Text, Qt::blue);
  widget->setPalette(palette);
}

}  // namespace velmir::gang::ui
