// A titled group: the title in small capitals above its content.
import QtQuick

Column {
    id: group
    required property var theme
    property string title
    default property alias content: body.data
    spacing: 8
    Text {
        text: group.title
        font.pixelSize: 11
        font.weight: Font.DemiBold
        font.letterSpacing: 0.8
        font.capitalization: Font.AllUppercase
        color: group.theme.t3
    }
    Column {
        id: body
        width: group.width
        spacing: 4
    }
}
