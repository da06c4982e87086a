// A message over the window with one "OK" button; shown while `message` is set.
import QtQuick

Rectangle {
    id: alert
    property string title
    property string message
    property var colors
    signal dismissed()

    visible: message !== ""
    color: Qt.rgba(0, 0, 0, 0.35)
    MouseArea { anchors.fill: parent; onClicked: alert.dismissed() }
    onVisibleChanged: if (visible) ok.forceActiveFocus()

    Rectangle {
        anchors.centerIn: parent
        width: parent.width - 80
        height: column.implicitHeight + 32
        radius: 12
        color: alert.colors.bg
        border.width: 1
        border.color: alert.colors.border
        MouseArea { anchors.fill: parent } // clicks on the card stay on it
        Column {
            id: column
            anchors.centerIn: parent
            width: parent.width - 32
            spacing: 10
            Text { text: alert.title; font.pixelSize: 14; font.weight: Font.DemiBold; color: alert.colors.text }
            Text {
                width: parent.width
                text: alert.message
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: alert.colors.text2
            }
            OnboardingButton {
                id: ok
                anchors.right: parent.right
                label: "OK"
                colors: alert.colors
                onActivated: alert.dismissed()
            }
        }
    }
}
