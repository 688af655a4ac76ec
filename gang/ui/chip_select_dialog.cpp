/*
 * Lets the operator choose a chip by series and type, or type its name. Each time the dialog is
 * opened the series list is refilled, which refills the chip list, which in turn puts the first
 * chip's name into the edit field. The edit field holds the result: the lists only write into it,
 * and the chosen name is read from it alone.
 */
#include "gang/ui/chip_select_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "gang/chips/chip_catalogue.h"
#include "gang/ui/bold_blue.h"
#include "gang/ui/named.h"
#include "gang/ui/title_fit.h"

namespace velmir::gang::ui {
namespace {

constexpr int kItemHeight = 20;

// List items of one fixed height, whatever the font.
class FixedHeightDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Keeps the width the text needs and replaces only the height.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), kItemHeight};
  }
};

QString FromView(std::string_view text) {
  // The length is passed because a string_view need not end in a null character.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QListWidget* ListBox(const char* name, QWidget* parent) {
  auto* list = Named(new QListWidget(parent), name);
  // A view does not take ownership of its delegate, so the list is made its parent and deletes it.
  list->setItemDelegate(new FixedHeightDelegate(list));
  // All items share one height, so the view need not measure each of them.
  list->setUniformItemSizes(true);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  return list;
}

}  // namespace

ChipSelectDialog::ChipSelectDialog(GangCore& core, QWidget* parent) : QDialog(parent), core_(core) {
  setObjectName(QStringLiteral("MTxChipSelectFm"));
  setWindowTitle(QStringLiteral("ZOREZ MT Series Chip Selection Dialog"));
  setModal(true);

  LabelSeries = Named(new QLabel(QStringLiteral("Chip Series Select:   "), this), "LabelSeries");
  ListBoxSeries = ListBox("ListBoxSeries", this);
  LabelChips = Named(new QLabel(QStringLiteral("Chip Type Select:   "), this), "LabelChips");
  ListBoxChips = ListBox("ListBoxChips", this);
  LabelSelected = Named(new QLabel(QStringLiteral("Chip Selected: "), this), "LabelSelected");
  MakeBoldBlue(LabelSelected);
  EditSelChip = Named(new QLineEdit(this), "EditSelChip");
  MakeBoldBlue(EditSelChip);
  LabelInput = Named(new QLabel(QString::fromUtf8("注： 不在列表直接输入！ "), this), "LabelInput");
  Labels(LabelSeries, ListBoxSeries);
  Labels(LabelChips, ListBoxChips);
  Labels(LabelSelected, EditSelChip);
  BitBtnOK = Named(new QPushButton(QStringLiteral("OK"), this), "BitBtnOK");
  BitBtnOK->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
  BitBtnOK->setDefault(true);
  BitBtnCancel = Named(new QPushButton(QStringLiteral("Cancel"), this), "BitBtnCancel");
  BitBtnCancel->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));

  auto* lists = new QGridLayout;
  lists->setHorizontalSpacing(10);
  lists->addWidget(LabelSeries, 0, 0);
  lists->addWidget(ListBoxSeries, 1, 0);
  lists->addWidget(LabelChips, 0, 1);
  lists->addWidget(ListBoxChips, 1, 1);
  // A height of 170 has room for eight items of 20 pixels.
  ListBoxSeries->setFixedSize(150, 170);
  ListBoxChips->setFixedSize(150, 170);

  auto* chosen = new QHBoxLayout;
  chosen->addWidget(LabelSelected);
  chosen->addWidget(EditSelChip, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(BitBtnOK);
  buttons->addWidget(BitBtnCancel);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 10, 12, 10);
  column->addLayout(lists);
  column->addLayout(chosen);
  column->addWidget(LabelInput);
  column->addLayout(buttons);
  // Taken after all layouts are filled, since the size hint comes from their contents.
  setFixedSize(sizeHint());
  FitTitle(*this);

  // A click and a move with the keys both count as choosing; refilling twice is harmless.
  connect(ListBoxSeries, &QListWidget::itemClicked, this, [this] { ListBoxSeriesClick(); });
  connect(ListBoxSeries, &QListWidget::currentRowChanged, this, [this] { ListBoxSeriesClick(); });
  // A click on the chip that is already current changes no row, so this signal is what brings its
  // name back after the operator has typed over it.
  connect(ListBoxChips, &QListWidget::itemClicked, this, [this] { ListBoxChipsClick(); });
  connect(ListBoxChips, &QListWidget::currentRowChanged, this, [this] { ListBoxChipsClick(); });
  connect(ListBoxChips, &QListWidget::itemDoubleClicked, this, [this] { BitBtnOKClick(); });
  connect(BitBtnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(BitBtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void ChipSelectDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous show events come from the window system, for instance when a minimised window is
  // restored; refilling then would throw away the operator's choice.
  if (!event->spontaneous()) FormShow();
}

void ChipSelectDialog::FormShow() {
  {
    // Clearing, filling and setting the row would each be able to signal a row change and refill
    // the chips midway. With the signals held back, the one call after this block does it once, on
    // the complete list.
    const QSignalBlocker blocker(ListBoxSeries);
    ListBoxSeries->clear();
    // Items follow the table's order, so a row number is also the series index that ChosenSeries
    // returns.
    for (const SeriesEntry& series : kSeriesTable) ListBoxSeries->addItem(FromView(series.name));
    ListBoxSeries->setCurrentRow(0);
  }
  ListBoxSeriesClick();
}

// Refills the chip list for the current series and chooses its first chip. Without a current
// series (row -1) the list stays empty and the edit field keeps its text.
void ChipSelectDialog::ListBoxSeriesClick() {
  const int series = ListBoxSeries->currentRow();
  {
    // Blocks only the chip list's signals, for the same reason as in FormShow; the name is copied
    // once, after the refill.
    const QSignalBlocker blocker(ListBoxChips);
    ListBoxChips->clear();
    if (series >= 0) {
      for (std::string_view name : SeriesChipNames(static_cast<std::size_t>(series))) {
        ListBoxChips->addItem(FromView(name));
      }
    }
    if (ListBoxChips->count() > 0) ListBoxChips->setCurrentRow(0);
  }
  ListBoxChipsClick();
}

void ChipSelectDialog::ListBoxChipsClick() {
  // An item can be current without being selected. In that case, or with no item at all, the text
  // is left alone, so a typed name is not lost.
  if (const QListWidgetItem* chip = ListBoxChips->currentItem(); chip && chip->isSelected()) {
    EditSelChip->setText(chip->text());
  }
}

void ChipSelectDialog::BitBtnOKClick() {
  core_.ConfirmChip(ChosenSeries(), ChosenName());
}

std::size_t ChipSelectDialog::ChosenSeries() const {
  // No series chosen reads as the first, as the list always opens on it.
  const int series = ListBoxSeries->currentRow();
  return series < 0 ? 0 : static_cast<std::size_t>(series);
}

std::string ChipSelectDialog::ChosenName() const {
  // Returned as UTF-8 exactly as it stands in the field, neither trimmed nor compared with the
  // list, because names outside the list may be typed.
  return EditSelChip->text().toStdString();
}

}  // namespace velmir::gang::ui
