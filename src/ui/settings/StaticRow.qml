// Title over description on the left, one element on the right.
import QtQuick

Item {
    id: row
    required property var theme
    property string title
    property string desc
    default property alias trailing: trailingSlot.data
    width: parent ? parent.width : 0
    height: Math.max(texts.implicitHeight, trailingSlot.childrenRect.height) + 24
    Column {
        id: texts
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        width: row.width - 28 - trailingSlot.width - 14
        spacing: 2
        Text {
            text: row.title
            font.pixelSize: 13
            font.weight: Font.Medium
            color: row.theme.t1
        }
        Text {
            width: parent.width
            text: row.desc
            font.pixelSize: 11
            color: row.theme.t3
            wrapMode: Text.Wrap
        }
    }
    Item {
        id: trailingSlot
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        width: childrenRect.width
        height: childrenRect.height
    }
}
