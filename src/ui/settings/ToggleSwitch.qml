// A 32 x 18 switch; with `interactive` false it only shows a state.
import QtQuick

Rectangle {
    id: toggle
    required property var theme
    property bool isOn: false
    property bool interactive: false
    signal toggled(bool on)
    width: 32
    height: 18
    radius: 10
    color: isOn ? theme.accent : Qt.rgba(theme.t1.r, theme.t1.g, theme.t1.b, 0.15)
    Rectangle {
        width: 14
        height: 14
        radius: 7
        color: "white"
        border.width: 0.5
        border.color: Qt.rgba(0, 0, 0, 0.2)
        anchors.verticalCenter: parent.verticalCenter
        x: (toggle.width - width) / 2 + (toggle.isOn ? 7 : -7)
    }
    MouseArea {
        anchors.fill: parent
        enabled: toggle.interactive
        cursorShape: Qt.PointingHandCursor
        onClicked: toggle.toggled(!toggle.isOn)
    }
}
