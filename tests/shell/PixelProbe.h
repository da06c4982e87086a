#pragma once
// Reading screenshots: where something is drawn, and how many separate marks a
// row of pixels crosses.

#include <QImage>
#include <QRect>
#include <functional>

namespace PixelProbe {

// The smallest rectangle holding every pixel more opaque than `minAlpha`.
inline QRect drawnBounds(const QImage& image, int minAlpha = 24)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > minAlpha)
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

inline int brightness(QRgb pixel)
{
    return (qRed(pixel) + qGreen(pixel) + qBlue(pixel)) / 3;
}

// Number of separate stretches of row `y` between `x0` and `x1` where `marked` holds.
inline int runsInRow(const QImage& image, int y, int x0, int x1, const std::function<bool(QRgb)>& marked)
{
    int runs = 0;
    bool inside = false;
    for (int x = x0; x <= x1; ++x) {
        const bool now = marked(image.pixel(x, y));
        if (now && !inside)
            ++runs;
        inside = now;
    }
    return runs;
}

// Rows of column `x` from `y` upwards until `marked` holds; -1 when it never does.
inline int firstMarkedAbove(const QImage& image, int x, int y, const std::function<bool(QRgb)>& marked)
{
    for (int row = y; row >= 0; --row) {
        if (marked(image.pixel(x, row)))
            return row;
    }
    return -1;
}

} // namespace PixelProbe
