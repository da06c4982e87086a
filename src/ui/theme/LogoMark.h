#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QString>

// The program's logo mark: one closed outline of cubic Bézier segments laid out
// on a 342 x 342 grid. Drawn by the tray icon, the pill and the window headers.
namespace LogoMark {

constexpr double gridSize = 342.0;

QPainterPath outline();

// The same outline as SVG path data, for QML shapes.
QString svgPathData();

// The mark filled and stroked (8 grid units, round caps and joins) in `color`,
// scaled to a square image of `pixels` pixels.
QImage render(int pixels, const QColor& color);

} // namespace LogoMark
