// Logo and name, the five pages, then the account button and the theme switch.
import QtQuick
import QtQuick.Controls
import "../common"

Rectangle {
    id: sidebar
    required property QtObject shell
    required property var theme
    color: theme.sidebarBg

    readonly property var icons: ({ "Home": "house", "General": "gear", "Models": "cpu",
                                     "Privacy & Data": "lock", "Updates": "arrowDownCircle" })

    Column {
        x: 12
        y: 18
        width: sidebar.width - 24
        spacing: 2
        Row {
            x: 8
            spacing: 8
            height: 18
            LogoShape {
                size: 18
                pathData: sidebar.shell.logoPath
                color: sidebar.theme.accent
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Quillvox"
                font.pixelSize: 13
                font.weight: Font.Black
                color: sidebar.theme.t1
            }
        }
        Item { width: 1; height: 16 }
        Rectangle { x: -12; width: sidebar.width; height: 1; color: sidebar.theme.border }
        Item { width: 1; height: 10 }
        Repeater {
            model: sidebar.shell.pages
            Rectangle {
                id: item
                required property string modelData
                readonly property bool active: sidebar.shell.selectedPage === modelData
                objectName: "sidebar_" + modelData
                width: parent.width
                height: label.implicitHeight + 14
                radius: 7
                color: active ? sidebar.theme.activeBg : (hover.hovered ? sidebar.theme.hoverBg : "transparent")
                Row {
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 9
                    Icon {
                        name: sidebar.icons[item.modelData]
                        size: 13
                        anchors.verticalCenter: parent.verticalCenter
                        color: item.active ? Qt.rgba(sidebar.theme.t1.r, sidebar.theme.t1.g, sidebar.theme.t1.b, 0.85)
                                           : sidebar.theme.t2
                    }
                    Text {
                        id: label
                        text: item.modelData
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        color: item.active ? sidebar.theme.t1 : sidebar.theme.t2
                    }
                }
                HoverHandler { id: hover }
                MouseArea { anchors.fill: parent; onClicked: sidebar.shell.selectPage(item.modelData) }
            }
        }
    }

    Rectangle {
        anchors.bottom: accountRow.top
        width: sidebar.width
        height: 1
        color: sidebar.theme.border
    }
    Item {
        id: accountRow
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 18
        x: 22
        width: sidebar.width - 44
        height: 30
        AccountButton {
            id: accountButton
            anchors.left: parent.left
            anchors.bottom: parent.bottom
            shell: sidebar.shell
            theme: sidebar.theme
        }
        MiniThemeToggle {
            anchors.right: parent.right
            anchors.verticalCenter: accountButton.verticalCenter
            shell: sidebar.shell
            theme: sidebar.theme
        }
    }
}
