/*
 * Builds the About box: a sunken panel with the chip picture beside the program's name and
 * version, and the OK button below it. The layout fixes the window's size from its contents, and
 * the finished box is then centred on the primary screen.
 */
#include "gang/ui/about_box.h"

#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include "gang/ui/chip_picture.h"

namespace velmir::gang::ui {

AboutBox::AboutBox(QWidget* parent) : velmir::ui::AboutDialog(parent) {
  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("Panel1"));
  panel->setFrameShape(QFrame::Panel);
  panel->setFrameShadow(QFrame::Sunken);

  auto* picture = new QLabel(panel);
  picture->setObjectName(QStringLiteral("ProgramIcon"));
  picture->setPixmap(DrawChipPicture(64));
  picture->setFixedSize(64, 64);

  auto* name = new QLabel(QString::fromUtf8(kProgramTitle), panel);
  name->setObjectName(QStringLiteral("ProductName"));
  MakeBold(name, 1.2);

  auto* version = new QLabel(QString::fromUtf8(kProgramVersion), panel);
  version->setObjectName(QStringLiteral("Version"));

  auto* grid = new QGridLayout(panel);
  grid->setContentsMargins(12, 12, 12, 12);
  grid->setHorizontalSpacing(16);
  // The picture spans the rows of both texts; the empty row 2 below takes any spare height,
  // keeping them together at the top.
  grid->addWidget(picture, 0, 0, 2, 1, Qt::AlignTop);
  grid->addWidget(name, 0, 1);
  grid->addWidget(version, 1, 1);
  grid->setRowStretch(2, 1);

  QDialogButtonBox* buttons = MakeOkButtons();

  auto* column = new QVBoxLayout(this);
  column->addWidget(panel);
  column->addWidget(buttons);

  // Fixed at whatever the texts need in the current font.
  column->setSizeConstraint(QLayout::SetFixedSize);
  panel->setMinimumWidth(320);
  // The size must be settled before geometry() is read, or the centring would use a stale one.
  adjustSize();
  // There may be no screen, and then the box stays where it is. The available area leaves out
  // taskbars and the like.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = geometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

}  // namespace velmir::gang::ui
