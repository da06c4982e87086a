// One key of a shortcut, as the Home page's greeting shows it.
import QtQuick

Rectangle {
    id: chip
    required property var theme
    property alias text: label.text
    width: label.implicitWidth + 16
    height: label.implicitHeight + 8
    radius: 6
    color: Qt.rgba(theme.accent.r, theme.accent.g, theme.accent.b, 0.10)
    border.width: 1
    border.color: Qt.rgba(theme.accent.r, theme.accent.g, theme.accent.b, 0.25)
    Text {
        id: label
        anchors.centerIn: parent
        font.pixelSize: 14
        font.bold: true
        font.family: "DejaVu Sans Mono"
        color: chip.theme.accent
    }
}
