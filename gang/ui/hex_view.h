// The two hex grids of the view pages ("Application" and "Bootloader"): an address column,
// sixteen byte columns headed "  0" to "  F" and a text column, over a HexTableModel. They
// start empty; the window points the model at its buffer and sets the rows to show.
#pragma once

#include <QString>
#include <QTableView>

#include "gang/ui/hex_table_model.h"

namespace velmir::gang::ui {

inline constexpr int kRowHeight = 20;
inline constexpr int kAddressWidth = 70;
inline constexpr int kByteWidth = 25;
inline constexpr int kTextWidth = 130;

// A grid named objectName over a new, empty HexTableModel that the grid owns.
QTableView* MakeHexView(const QString& objectName, QWidget* parent);

// The model of a grid made by MakeHexView.
HexTableModel* HexModelOf(const QTableView* view);

}  // namespace velmir::gang::ui
