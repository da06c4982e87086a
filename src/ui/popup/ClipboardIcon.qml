// A clipboard with a sheet on it, drawn in `color`.
import QtQuick

Item {
    id: icon
    property color color: "black"
    width: 11
    height: 13
    Rectangle { anchors.fill: parent; anchors.topMargin: 1; radius: 2; color: "transparent"; border.width: 1.3; border.color: icon.color }
    Rectangle { x: 3; y: 0; width: 5; height: 3; radius: 1; color: icon.color }
    Rectangle { x: 3; y: 6; width: 5; height: 1.2; color: icon.color }
    Rectangle { x: 3; y: 9; width: 4; height: 1.2; color: icon.color }
}
