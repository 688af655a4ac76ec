// The two hex views' model: a virtual table over a buffer that stays where it is. Nothing is
// copied or formatted ahead: a cell's text is made from the buffer when the view asks for
// it, so a 1 MiB image costs no more to show than the rows on screen.
#pragma once

#include <QAbstractTableModel>
#include <cstdint>
#include <span>

#include "gang/chips/hex_rows.h"

namespace velmir::gang::ui {

class HexTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit HexTableModel(QObject* parent = nullptr);

  // The buffer the rows show; it must outlive the model. Empties the view.
  void SetBuffer(std::span<const std::uint8_t> buffer);
  // Shows data rows 0..rows-1 (rows of 16 bytes from address 0); 0 empties the view. Also
  // the refresh after the buffer's bytes changed.
  void SetRows(std::uint32_t rows);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  const HexRowText& Row(int row) const;

  std::span<const std::uint8_t> buffer_;
  int rows_ = 0;
  // A view asks for the cells of one row in turn: the row is formatted once for all 18.
  mutable HexRowText cached_;
  mutable int cachedRow_ = -1;
};

}  // namespace velmir::gang::ui
