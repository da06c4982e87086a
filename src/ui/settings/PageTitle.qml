import QtQuick

Text {
    required property var theme
    font.pixelSize: 22
    font.bold: true
    font.letterSpacing: -0.4
    color: theme.t1
}
