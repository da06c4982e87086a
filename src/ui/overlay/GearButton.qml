// The pill's settings button: a small gear in an 18 x 18 frame that is wholly
// clickable, brighter under the pointer.
import QtQuick

Item {
    id: button
    objectName: "gearButton"
    width: 18
    height: 18
    signal tapped()
    signal hoverChanged(bool inside)
    readonly property color ink: Qt.rgba(1, 1, 1, hover.hovered ? 0.95 : 0.45)

    Item {
        anchors.centerIn: parent
        width: 10
        height: 11
        Repeater {
            model: 4
            Rectangle {
                required property int index
                anchors.centerIn: parent
                width: 2.6
                height: 11
                radius: 0.6
                color: button.ink
                rotation: index * 45
            }
        }
        Rectangle {
            anchors.centerIn: parent
            width: 8
            height: 8
            radius: width / 2
            color: button.ink
        }
        Rectangle {
            anchors.centerIn: parent
            width: 3
            height: 3
            radius: width / 2
            color: Qt.rgba(0.08, 0.08, 0.09, 1)
        }
    }

    HoverHandler {
        id: hover
        onHoveredChanged: button.hoverChanged(hovered)
    }
    TapHandler { onTapped: button.tapped() }
}
