import QtQuick

Item {
    id: section
    required property var theme
    property alias text: label.text
    width: label.implicitWidth
    height: label.implicitHeight + 8
    Text {
        id: label
        font.pixelSize: 10
        font.weight: Font.DemiBold
        font.letterSpacing: 1
        font.capitalization: Font.AllUppercase
        color: section.theme.t3
    }
}
