// A titled group of radio buttons laid out in columns, addressed by item index like the
// option groups of the window (voltage, clock speed).
#pragma once

#include <QButtonGroup>
#include <QGroupBox>
#include <QStringList>

namespace velmir::gang::ui {

class RadioGroup : public QGroupBox {
  Q_OBJECT

 public:
  // Items fill the columns row by row.
  RadioGroup(const QString& title, const QStringList& items, int columns,
             QWidget* parent = nullptr);

  int itemIndex() const { return buttons_.checkedId(); }  // -1 when none is chosen
  void setItemIndex(int index);
  QStringList items() const;

 signals:
  void itemClicked(int index);

 private:
  QButtonGroup buttons_;
};

}  // namespace velmir::gang::ui
