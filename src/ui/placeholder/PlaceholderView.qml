import QtQuick

Rectangle {
    required property string text
    color: "#FAF6ED"
    Text {
        anchors.centerIn: parent
        text: parent.text
        font.pixelSize: 16
        color: "#736B5F"
    }
}
