// The program's picture, drawn in code: a chip package with its pins, for the About box
// and the chip-choice button.
#pragma once

#include <QPixmap>

namespace velmir::gang::ui {

QPixmap DrawChipPicture(int size);

}  // namespace velmir::gang::ui
