// The two hex grids of the view pages ("Application" and "Bootloader"): an address column,
// sixteen byte columns headed "  0" to "  F" and a text column. They start empty; the
// image and bootloader code fills them.
#pragma once

#include <QString>
#include <QTableView>

namespace velmir::gang::ui {

inline constexpr int kHexColumns = 18;

// A grid named objectName with an empty model of kHexColumns columns.
QTableView* MakeHexView(const QString& objectName, QWidget* parent);

}  // namespace velmir::gang::ui
