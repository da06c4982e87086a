// Above the pill while the model of a first run downloads or converts (with its
// progress), or when it cannot be had (why, and how to fix it).
import QtQuick

Item {
    id: badge
    required property QtObject status
    property bool shown: false
    property real anchorX: 0
    property real anchorBottom: 0

    readonly property real maxWidth: 320
    width: Math.min(maxWidth, label.implicitWidth + 24)
    height: content.implicitHeight + 16
    x: anchorX - width / 2
    y: anchorBottom - 10 - height + (shown ? 0 : 4)
    opacity: shown ? 1 : 0
    visible: opacity > 0.01
    Behavior on opacity { NumberAnimation { duration: 150 } }

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: Qt.rgba(0.16, 0.16, 0.18, 0.94)
        border.width: 0.5
        border.color: badge.status.failed ? Qt.rgba(0.77, 0.4, 0.29, 0.9) : Qt.rgba(1, 1, 1, 0.1)
    }

    Column {
        id: content
        anchors.centerIn: parent
        width: badge.width - 24
        spacing: 6
        Text {
            id: label
            objectName: "modelStatusText"
            width: parent.width
            text: badge.status.message
            wrapMode: Text.Wrap
            horizontalAlignment: badge.status.failed ? Text.AlignLeft : Text.AlignHCenter
            font.pixelSize: 11
            font.weight: Font.DemiBold
            color: Qt.rgba(1, 1, 1, 0.95)
        }
        Rectangle {
            visible: badge.status.busy
            width: parent.width
            height: 3
            radius: 1.5
            color: Qt.rgba(1, 1, 1, 0.15)
            Rectangle {
                width: parent.width * badge.status.progress
                height: parent.height
                radius: parent.radius
                color: Qt.rgba(0.77, 0.4, 0.29, 1)
            }
        }
    }
}
