import QtQuick

Rectangle {
    required property var theme
    width: parent ? parent.width : 0
    height: 1
    color: theme.border
}
