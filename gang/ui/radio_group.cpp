/*
 * Lays radio buttons out in a grid and gives each its item's position as button id, so choosing,
 * reading and reporting a choice all work with item indexes.
 */
#include "gang/ui/radio_group.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QRadioButton>

namespace velmir::gang::ui {

RadioGroup::RadioGroup(const QString& title, const QStringList& items, int columns, QWidget* parent)
    : QGroupBox(title, parent) {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(6, 2, 6, 2);
  grid->setVerticalSpacing(0);
  for (int i = 0; i < items.size(); ++i) {
    auto* button = new QRadioButton(items[i], this);
    buttons_.addButton(button, i);
    // columns is a divisor and must be above zero. With 2 columns, item 3 goes to row 1, column 1.
    grid->addWidget(button, i / columns, i % columns);
  }
  connect(&buttons_, &QButtonGroup::idClicked, this, &RadioGroup::itemClicked);
}

void RadioGroup::setItemIndex(int index) {
  if (QAbstractButton* button = buttons_.button(index)) {
    button->setChecked(true);
    return;
  }
  // An index outside the items clears the choice.
  if (QAbstractButton* checked = buttons_.checkedButton()) {
    // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted for this
    // one step.
    buttons_.setExclusive(false);
    checked->setChecked(false);
    buttons_.setExclusive(true);
  }
}

QStringList RadioGroup::items() const {
  QStringList out;
  for (QAbstractButton* button : buttons_.buttons()) out << button->text();
  return out;
}

}  // namespace velmir::gang::ui
