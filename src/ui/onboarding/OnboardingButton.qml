// The footer's button ("Continue", "Get Started"): Return or Space activates it
// when it has the focus.
import QtQuick

Rectangle {
    id: button
    property string label
    property bool enabledState: true
    property var colors
    signal activated()

    activeFocusOnTab: true
    implicitWidth: text.implicitWidth + 28
    implicitHeight: text.implicitHeight + 14
    radius: 8
    color: enabledState ? colors.surface : Qt.rgba(colors.surface.r, colors.surface.g, colors.surface.b, colors.surface.a * 0.5)
    border.width: activeFocus ? 2 : 1
    border.color: activeFocus ? colors.honey : colors.border

    function trigger() { if (enabledState) activated() }
    Keys.onReturnPressed: trigger()
    Keys.onEnterPressed: trigger()
    Keys.onSpacePressed: trigger()

    Text {
        id: text
        anchors.centerIn: parent
        text: button.label
        font.pixelSize: 13
        font.weight: Font.Medium
        color: button.enabledState ? button.colors.text : button.colors.text2
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: button.enabledState ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: button.trigger()
    }
}
