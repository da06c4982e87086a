// Moon under the light theme, sun under the dark one; a click switches.
import QtQuick
import QtQuick.Controls

Item {
    id: toggle
    objectName: "themeToggle"
    required property QtObject shell
    required property var theme
    width: 18
    height: 18
    Icon {
        anchors.centerIn: parent
        name: toggle.shell.isDark ? "sun" : "moon"
        size: 11
        color: hover.hovered ? toggle.theme.t2 : toggle.theme.t4
    }
    HoverHandler { id: hover }
    MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: toggle.shell.toggleTheme() }
    ToolTip.visible: hover.hovered
    ToolTip.delay: 600
    ToolTip.text: toggle.shell.themeToggleTooltip
}
