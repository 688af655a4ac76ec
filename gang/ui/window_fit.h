// A window's first place on the screen: its prescribed size when the screen has room for it
// with its frame, otherwise as much as the screen's free area holds; centred, and never
// starting above or left of that area, so the title bar and every edge stay in reach.
#pragma once

#include <QRect>
#include <QSize>

class QWidget;

namespace velmir::gang::ui {

// Room the window manager's frame takes around the client area, assumed before the window is
// shown (a title bar and thin borders).
inline constexpr int kFrameSides = 8;
inline constexpr int kFrameTitle = 36;

// The client area's first geometry on a screen whose free area is available.
QRect FirstPlace(QSize prescribed, const QRect& available);

// Resizes and moves window to FirstPlace on its screen (the primary screen before it is shown).
void PlaceOnScreen(QWidget& window, QSize prescribed);

}  // namespace velmir::gang::ui
