// Rounded card with a thin outline; its children stack top to bottom.
import QtQuick

Rectangle {
    id: card
    required property var theme
    default property alias content: stack.data
    width: parent ? parent.width : 0
    height: stack.implicitHeight
    radius: 10
    color: theme.cardBg
    border.width: 1
    border.color: theme.border
    Column {
        id: stack
        width: card.width
    }
}
