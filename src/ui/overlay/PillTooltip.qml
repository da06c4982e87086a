// A label with its key cap, shown 32 points above the top edge of the element it
// explains, centred on it.
import QtQuick

Item {
    id: tip
    property string label
    property string keyText
    property bool shown: false
    property real anchorX: 0
    property real anchorTop: 0

    width: content.implicitWidth + 20
    height: content.implicitHeight + 10
    x: anchorX - width / 2
    y: anchorTop - 32 + (shown ? 0 : 4)
    opacity: shown ? 1 : 0
    visible: opacity > 0.01
    Behavior on opacity { NumberAnimation { duration: 150 } }
    Behavior on y { NumberAnimation { duration: 150 } }

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: Qt.rgba(0.16, 0.16, 0.18, 0.92)
        border.width: 0.5
        border.color: Qt.rgba(1, 1, 1, 0.1)
    }

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 8
        Text {
            anchors.verticalCenter: parent.verticalCenter
            objectName: "tooltipLabel"
            width: Math.min(implicitWidth, 300)
            elide: Text.ElideRight
            text: tip.label
            font.pixelSize: 10
            font.weight: Font.DemiBold
            color: Qt.rgba(1, 1, 1, 0.95)
        }
        Rectangle {
            visible: tip.keyText !== ""
            anchors.verticalCenter: parent.verticalCenter
            width: keyLabel.implicitWidth + 12
            height: keyLabel.implicitHeight + 4
            radius: 4
            border.width: 0.5
            border.color: Qt.rgba(1, 1, 1, 0.1)
            gradient: Gradient {
                orientation: Gradient.Vertical
                GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0.08) }
                GradientStop { position: 1; color: Qt.rgba(1, 1, 1, 0.03) }
            }
            Text {
                id: keyLabel
                anchors.centerIn: parent
                text: tip.keyText
                font.family: "monospace"
                font.pixelSize: 9
                font.weight: Font.Medium
                color: Qt.rgba(1, 1, 1, 0.55)
            }
        }
    }
}
