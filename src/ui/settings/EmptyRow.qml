import QtQuick

Text {
    required property var theme
    width: parent ? parent.width : 0
    padding: 14
    font.pixelSize: 12
    color: theme.t4
    wrapMode: Text.Wrap
}
