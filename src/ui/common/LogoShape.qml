// The logo mark, filled, centred in a square of `size` points.
import QtQuick
import QtQuick.Shapes

Item {
    id: mark
    property real size: 16
    property string pathData
    property color color: "black"
    width: size
    height: size

    Shape {
        width: 342
        height: 342
        scale: mark.size / 342
        transformOrigin: Item.TopLeft
        antialiasing: true
        ShapePath {
            strokeWidth: -1
            fillColor: mark.color
            PathSvg { path: mark.pathData }
        }
    }
}
