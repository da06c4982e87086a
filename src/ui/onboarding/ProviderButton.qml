// "Continue with Apple" / "Continue with Google".
import QtQuick

Rectangle {
    id: button
    property string label
    property string glyph
    property color fill
    property color textColor
    property color borderColor: "transparent"
    property color focusColor
    signal activated()

    activeFocusOnTab: true
    width: 260
    height: 40
    radius: 10
    color: fill
    border.width: activeFocus ? 2 : (borderColor.a > 0 ? 1 : 0)
    border.color: activeFocus ? focusColor : borderColor
    Keys.onReturnPressed: activated()
    Keys.onEnterPressed: activated()
    Keys.onSpacePressed: activated()

    Row {
        anchors.centerIn: parent
        spacing: 8
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: button.glyph
            font.pixelSize: 15
            font.weight: Font.Bold
            color: button.textColor
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: button.label
            font.pixelSize: 14
            font.weight: Font.Medium
            color: button.textColor
        }
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: button.activated()
    }
}
