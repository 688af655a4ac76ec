#include "gang/ui/window_fit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace velmir::gang::ui {

QRect FirstPlace(QSize prescribed, const QRect& available) {
  const QSize room(std::max(available.width() - 2 * kFrameSides, 1),
                   std::max(available.height() - kFrameTitle - kFrameSides, 1));
  const QSize size = prescribed.boundedTo(room);
  QRect place(QPoint(0, 0), size);
  place.moveCenter(available.center());
  // The frame around the client area must start inside the free area as well.
  place.moveLeft(std::max(place.left(), available.left() + kFrameSides));
  place.moveTop(std::max(place.top(), available.top() + kFrameTitle));
  return place;
}

void PlaceOnScreen(QWidget& window, QSize prescribed) {
  const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    window.resize(prescribed);
    return;
  }
  const QRect place = FirstPlace(prescribed, screen->availableGeometry());
  window.resize(place.size());
  // move() places the frame, whose corner lies up and left of the client area.
  window.move(place.topLeft() - QPoint(kFrameSides, kFrameTitle));
}

}  // namespace velmir::gang::ui
