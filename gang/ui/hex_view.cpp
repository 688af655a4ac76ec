#include "gang/ui/hex_view.h"

#include <QHeaderView>
#include <QStandardItemModel>

namespace velmir::gang::ui {

QTableView* MakeHexView(const QString& objectName, QWidget* parent) {
  auto* view = new QTableView(parent);
  view->setObjectName(objectName);

  auto* model = new QStandardItemModel(0, kHexColumns, view);
  QStringList headers{QString()};
  for (int column = 0; column < 16; ++column) {
    headers << QStringLiteral("  %1").arg(column, 0, 16).toUpper();
  }
  headers << QString();
  model->setHorizontalHeaderLabels(headers);
  view->setModel(model);

  view->verticalHeader()->hide();
  view->verticalHeader()->setDefaultSectionSize(20);
  view->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  view->horizontalHeader()->setMinimumSectionSize(20);
  view->setColumnWidth(0, 70);
  for (int column = 1; column <= 16; ++column) view->setColumnWidth(column, 25);
  view->setColumnWidth(kHexColumns - 1, 130);
  view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setSelectionMode(QAbstractItemView::SingleSelection);

  QPalette palette = view->palette();
  palette.setColor(QPalette::Text, QColor(0, 0, 128));  // navy
  view->setPalette(palette);
  return view;
}

}  // namespace velmir::gang::ui
