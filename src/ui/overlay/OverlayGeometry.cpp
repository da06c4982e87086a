/*
 * Pure placement arithmetic for the overlay, all in global screen coordinates.
 */
#include "ui/overlay/OverlayGeometry.h"

#include <QGuiApplication>
#include <QScreen>

namespace OverlayGeometry {

QScreen* screenUnder(const QPoint& globalPoint)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (QScreen* screen : screens) {
        if (screen->geometry().contains(globalPoint))
            return screen;
    }
    return QGuiApplication::primaryScreen();
}

QPoint bottomCentreOrigin(const QRect& available, const QSize& windowSize)
{
    // Integer halves: available area 0,0 1920×1040 with a 340×200 window gives x 790 and y 1040 −
    // 20 − 200 = 820.
    const int x = available.x() + (available.width() - windowSize.width()) / 2;
    const int y = available.y() + available.height() - bottomMargin - windowSize.height();
    return {x, y};
}

QRect pillArea(const QRect& frame)
{
    // For that frame at 790,820 the centre is 960, so the pill area is 850,970 at 220×50.
    const int centreX = frame.x() + frame.width() / 2;
    return {centreX - pillAreaSize.width() / 2, frame.y() + frame.height() - pillAreaSize.height(),
        pillAreaSize.width(), pillAreaSize.height()};
}

} // namespace OverlayGeometry
