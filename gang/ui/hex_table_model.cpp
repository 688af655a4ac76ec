/*
 * Answers a view's questions from a borrowed span of bytes, formatting a row only when one of its
 * cells is asked for. Both setters work inside a model reset and drop the cached row, so the view
 * asks for everything again.
 */
#include "gang/ui/hex_table_model.h"

#include <QBrush>
#include <QColor>

namespace velmir::gang::ui {
namespace {

const QColor kNavy(0, 0, 128);

QString Latin1(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

HexTableModel::HexTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void HexTableModel::SetBuffer(std::span<const std::uint8_t> buffer) {
  beginResetModel();
  buffer_ = buffer;
  // Nothing shows until SetRows is called for the new buffer.
  rows_ = 0;
  cachedRow_ = -1;
  endResetModel();
}

void HexTableModel::SetRows(std::uint32_t rows) {
  beginResetModel();
  rows_ = static_cast<int>(rows);
  cachedRow_ = -1;  // the bytes may have changed under the same rows
  endResetModel();
}

int HexTableModel::rowCount(const QModelIndex& parent) const {
  // Cells of a table have no children, so a valid parent gets 0.
  return parent.isValid() ? 0 : rows_;
}

int HexTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kHexColumns;
}

// The reference holds one row only: asking for another row overwrites it. -1 marks the cache
// empty, as valid indexes start at row 0.
const HexRowText& HexTableModel::Row(int row) const {
  if (row != cachedRow_) {
    FormatHexRow(buffer_, static_cast<std::uint32_t>(row), cached_);
    cachedRow_ = row;
  }
  return cached_;
}

QVariant HexTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_ || index.column() >= kHexColumns) return {};
  switch (role) {
    case Qt::DisplayRole:
      // The text is copied into the QString, so the answer outlives the cached row.
      return Latin1(Row(index.row()).Cell(index.column()));
    case Qt::ForegroundRole:
      return QBrush(kNavy);
    default:
      return {};
  }
}

QVariant HexTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return Latin1(HexHeaderCell(section));
}

Qt::ItemFlags HexTableModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

}  // namespace velmir::gang::ui
