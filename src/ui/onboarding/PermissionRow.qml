// One permission: honey icon tile, title, description, and either a green check
// (granted) or the button that asks for it.
import QtQuick

Rectangle {
    id: row
    property string glyph
    property string title
    property string description
    property bool granted
    property string buttonLabel
    property var colors
    signal action()

    width: parent ? parent.width : 360
    height: 64
    radius: 12
    color: colors.surface
    border.width: 1
    border.color: colors.border

    Rectangle {
        id: tile
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        width: 40
        height: 40
        radius: 11
        color: row.colors.honey
        Text {
            anchors.centerIn: parent
            text: row.glyph
            font.pixelSize: 18
            color: "white"
        }
    }
    Column {
        anchors.left: tile.right
        anchors.leftMargin: 12
        anchors.right: trailing.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            text: row.title
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: row.colors.text
        }
        Text {
            width: parent.width
            text: row.description
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: row.colors.text2
        }
    }
    Item {
        id: trailing
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        width: row.granted ? 22 : grant.width
        height: 28
        Rectangle {
            visible: row.granted
            objectName: "grantedMark"
            anchors.centerIn: parent
            width: 20
            height: 20
            radius: 10
            color: "#34C759"
            Text { anchors.centerIn: parent; text: "✓"; color: "white"; font.pixelSize: 12; font.weight: Font.Bold }
        }
        OnboardingButton {
            id: grant
            visible: !row.granted
            anchors.verticalCenter: parent.verticalCenter
            label: row.buttonLabel
            colors: row.colors
            onActivated: row.action()
        }
    }
}
