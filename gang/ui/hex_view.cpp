#include "gang/ui/hex_view.h"

#include <QHeaderView>
#include <algorithm>

namespace velmir::gang::ui {

QTableView* MakeHexView(const QString& objectName, QWidget* parent) {
  auto* view = new QTableView(parent);
  view->setObjectName(objectName);
  view->setModel(new HexTableModel(view));

  // Fixed sizes everywhere: the view then places any of 65,536 rows by arithmetic and never
  // asks the model for a row it does not paint.
  QHeaderView* rows = view->verticalHeader();
  rows->setSectionResizeMode(QHeaderView::Fixed);
  rows->setMinimumSectionSize(kRowHeight);
  rows->setDefaultSectionSize(kRowHeight);
  rows->hide();
  QHeaderView* columns = view->horizontalHeader();
  columns->setSectionResizeMode(QHeaderView::Fixed);
  columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  columns->setMinimumSectionSize(20);
  columns->setHighlightSections(false);
  view->setColumnWidth(0, kAddressWidth);
  for (int column = 1; column <= 16; ++column) view->setColumnWidth(column, kByteWidth);
  view->setColumnWidth(kHexColumns - 1, kTextWidth);
  view->setWordWrap(false);
  // Two digits must fit 25 pixels: a compact font, and a wide pair clipped at the margin
  // rather than replaced by an ellipsis.
  view->setTextElideMode(Qt::ElideNone);
  QFont font = view->font();
  font.setPointSizeF(std::min(font.pointSizeF(), 8.0));
  view->setFont(font);
  view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setSelectionMode(QAbstractItemView::SingleSelection);

  QPalette palette = view->palette();
  palette.setColor(QPalette::Text, QColor(0, 0, 128));  // navy
  view->setPalette(palette);
  return view;
}

HexTableModel* HexModelOf(const QTableView* view) {
  return qobject_cast<HexTableModel*>(view->model());
}

}  // namespace velmir::gang::ui
