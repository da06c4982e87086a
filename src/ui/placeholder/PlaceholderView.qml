// A window whose full content is still to come: its title line.
import QtQuick

Rectangle {
    id: view
    required property string text
    color: "#FAF6ED"

    Text {
        anchors.centerIn: parent
        text: view.text
        font.pixelSize: 16
        color: "#736B5F"
    }
}
