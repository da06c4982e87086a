// One model of the models step: name, size, description and its state —
// "Download", "Downloading..." with the percentage and a bar, "Use" or "Active".
import QtQuick

Rectangle {
    id: row
    property var entry
    property var colors
    signal download()
    signal select()

    width: parent ? parent.width : 360
    height: Math.max(68, info.implicitHeight + 24)
    radius: 12
    color: colors.surface
    border.width: 1
    border.color: entry.isActive ? colors.honey : colors.border

    Column {
        id: info
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width - trailing.width - 40
        spacing: 3
        Row {
            spacing: 8
            Text { text: row.entry.name; font.pixelSize: 14; font.weight: Font.DemiBold; color: row.colors.text }
            Text { anchors.baseline: parent.children[0].baseline; text: row.entry.size; font.pixelSize: 11; color: row.colors.text2 }
        }
        Text {
            width: parent.width
            text: row.entry.desc
            wrapMode: Text.Wrap
            maximumLineCount: 2
            font.pixelSize: 12
            color: row.colors.text2
        }
    }
    Item {
        id: trailing
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        width: 110
        height: 40
        Column {
            visible: row.entry.isDownloading
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            spacing: 4
            Row {
                anchors.right: parent.right
                spacing: 6
                Text { text: "Downloading..."; font.pixelSize: 10; color: row.colors.text2 }
                Text {
                    objectName: "downloadPercent"
                    text: Math.floor(row.entry.progress * 100) + "%"
                    font.family: "monospace"
                    font.pixelSize: 10
                    font.weight: Font.Medium
                    color: row.colors.text
                }
            }
            Rectangle {
                width: parent.width
                height: 4
                radius: 2
                color: row.colors.border
                Rectangle { width: parent.width * row.entry.progress; height: 4; radius: 2; color: row.colors.honey }
            }
        }
        Text {
            visible: row.entry.isActive && !row.entry.isDownloading
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: "Active"
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: row.colors.honey
        }
        OnboardingButton {
            id: action
            visible: !row.entry.isDownloading && !row.entry.isActive
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            label: row.entry.isDownloaded ? "Use" : "Download"
            colors: row.colors
            onActivated: row.entry.isDownloaded ? row.select() : row.download()
        }
    }
    function focusAction() { if (action.visible) action.forceActiveFocus() }
}
