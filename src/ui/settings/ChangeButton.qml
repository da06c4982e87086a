// The small rounded button of the settings pages.
import QtQuick

Rectangle {
    id: button
    required property var theme
    property string text
    property string icon
    property color ink: theme.t1
    signal clicked()
    implicitWidth: row.implicitWidth + 20
    implicitHeight: row.implicitHeight + 8
    width: implicitWidth
    height: implicitHeight
    radius: 6
    color: theme.pillBg
    border.width: 1
    border.color: theme.pillBorder
    opacity: enabled ? 1 : 0.4
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        Icon {
            visible: button.icon !== ""
            name: button.icon
            size: 11
            color: label.color
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            id: label
            visible: button.text !== ""
            text: button.text
            font.pixelSize: 11
            font.weight: Font.Medium
            color: button.ink
            opacity: mouse.pressed ? 1.0 : 0.7
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
