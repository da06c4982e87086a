// A help text under its parent while `shown`.
import QtQuick

Rectangle {
    id: tip
    property bool shown: false
    property string text
    property var colors
    visible: shown
    anchors.top: parent.bottom
    anchors.topMargin: 6
    anchors.right: parent.right
    width: label.implicitWidth + 16
    height: label.implicitHeight + 8
    radius: 6
    color: colors.surface
    border.width: 1
    border.color: colors.border
    z: 10
    Text { id: label; anchors.centerIn: parent; text: tip.text; font.pixelSize: 11; color: tip.colors.text }
}
