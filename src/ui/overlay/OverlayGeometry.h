#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QScreen;

// Where the pill window sits and which part of it takes the mouse.
namespace OverlayGeometry {

// The window that carries the pill, the popup above it and the tooltips.
constexpr QSize panelSize{340, 200};
// The pill area at the bottom centre of the window.
constexpr QSize pillAreaSize{220, 50};
// Gap between the window's bottom edge and the bottom of the screen's available area.
constexpr int bottomMargin = 20;

// The first screen whose geometry holds `globalPoint`, else the primary screen,
// else none.
QScreen* screenUnder(const QPoint& globalPoint);

// Top-left corner of a window of `windowSize` at the bottom centre of `available`
// (a screen's area without panels and docks), `bottomMargin` above its bottom.
QPoint bottomCentreOrigin(const QRect& available, const QSize& windowSize);

// The pill area of a window whose frame is `frame`: 220 x 50 at its bottom centre.
QRect pillArea(const QRect& frame);

} // namespace OverlayGeometry
