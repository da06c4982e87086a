/*
 * Defines the logo as one start point plus ten cubic Bézier segments on a 342-unit grid. That
 * single table becomes a QPainterPath, SVG path text, or a square raster image. outline() and
 * svgPathData() walk the same segments in the same order, so painted and QML shapes match.
 * render() draws outline().
 */
#include "ui/theme/LogoMark.h"

#include <QPainter>
#include <array>

namespace LogoMark {
namespace {

// One cubic curve that continues from the previous end point: two control points, then the end,
// the order both cubicTo and the SVG C command take.
struct Segment {
    QPointF control1;
    QPointF control2;
    QPointF end;
};

// A quill feather leaning right: the nib at the lower left, the vane's tip at the
// upper right, two notches on each side of the vane.
constexpr QPointF start{46, 298};
// The last segment ends back at start (46, 298), so the curve is already closed before
// closeSubpath.
constexpr std::array<Segment, 10> segments{{
    {{52, 236}, {76, 178}, {116, 138}},
    {{124, 142}, {132, 146}, {140, 146}},
    {{164, 112}, {196, 88}, {230, 70}},
    {{236, 74}, {242, 76}, {248, 76}},
    {{266, 62}, {284, 50}, {300, 42}},
    {{298, 92}, {280, 140}, {250, 178}},
    {{244, 180}, {238, 182}, {232, 186}},
    {{206, 220}, {176, 246}, {140, 264}},
    {{134, 262}, {128, 262}, {122, 266}},
    {{96, 284}, {70, 292}, {46, 298}},
}};

} // namespace

QPainterPath outline()
{
    QPainterPath path(start);
    for (const Segment& s : segments)
        path.cubicTo(s.control1, s.control2, s.end);
    path.closeSubpath();
    return path;
}

QString svgPathData()
{
    // Produces "M 46 298" and then " C c1x c1y c2x c2y ex ey" per segment; whole-number doubles
    // print without decimals.
    QString data = QStringLiteral("M %1 %2").arg(start.x()).arg(start.y());
    for (const Segment& s : segments) {
        data += QStringLiteral(" C %1 %2 %3 %4 %5 %6")
                    .arg(s.control1.x())
                    .arg(s.control1.y())
                    .arg(s.control2.x())
                    .arg(s.control2.y())
                    .arg(s.end.x())
                    .arg(s.end.y());
    }
    // Z closes the path as closeSubpath does in outline().
    return data + QStringLiteral(" Z");
}

QImage render(int pixels, const QColor& color)
{
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // Cleared to transparent so that pixels outside the mark stay see-through.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The division is in doubles because gridSize is a double; 32 pixels gives a scale of about
    // 0.094, mapping 342 grid units to 32 px.
    painter.scale(pixels / gridSize, pixels / gridSize);
    const QPainterPath path = outline();
    painter.fillPath(path, color);
    // The stroke is scaled too: it widens the mark by 4 grid units on each side, about 0.37 px at
    // 32 px. The rightmost point, 300 + 4, stays inside the grid.
    painter.strokePath(path, QPen(color, 8.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    return image;
}

} // namespace LogoMark
