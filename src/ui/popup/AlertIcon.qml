// A warning triangle with an exclamation mark, drawn in `color`.
import QtQuick
import QtQuick.Shapes

Item {
    id: icon
    property color color: "black"
    width: 14
    height: 14
    Shape {
        anchors.fill: parent
        antialiasing: true
        ShapePath {
            strokeColor: icon.color
            strokeWidth: 1.3
            fillColor: "transparent"
            joinStyle: ShapePath.RoundJoin
            startX: 7; startY: 1.5
            PathLine { x: 13; y: 12.5 }
            PathLine { x: 1; y: 12.5 }
            PathLine { x: 7; y: 1.5 }
        }
    }
    Rectangle { x: 6.35; y: 5; width: 1.3; height: 4; color: icon.color }
    Rectangle { x: 6.35; y: 10; width: 1.3; height: 1.3; color: icon.color }
}
