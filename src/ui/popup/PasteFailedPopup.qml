// Why the dictated text was not typed and what to do about it, with a bar that
// empties until the popup goes away by itself.
import QtQuick

Item {
    id: popupView
    objectName: "pasteFailedPopup"
    required property QtObject model
    readonly property var theme: model.theme

    width: 260
    height: stack.implicitHeight + 12 + 10

    Rectangle {
        id: background
        anchors.fill: parent
        radius: 12
        color: popupView.theme.bg
        border.width: 0.9
        border.color: popupView.theme.border
    }

    HoverHandler { onHoveredChanged: popupView.model.setPointerInside(hovered) }

    Column {
        id: stack
        x: 14
        y: 12
        width: parent.width - 28
        spacing: 10

        Row {
            width: parent.width
            spacing: 6
            Item {
                width: 14
                height: 14
                anchors.verticalCenter: parent.verticalCenter
                ClipboardIcon { visible: popupView.model.trusted; anchors.centerIn: parent; color: popupView.theme.accent }
                AlertIcon { visible: !popupView.model.trusted; anchors.centerIn: parent; color: popupView.theme.accent }
            }
            Text {
                objectName: "popupTitle"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 14 - 16 - 12
                text: popupView.model.title
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: popupView.theme.t1
                elide: Text.ElideRight
            }
            Rectangle {
                id: closeButton
                objectName: "popupClose"
                width: 16
                height: 16
                radius: 8
                anchors.verticalCenter: parent.verticalCenter
                color: closeHover.hovered ? popupView.theme.hoverBg : "transparent"
                readonly property color ink: closeHover.hovered ? popupView.theme.t1 : popupView.theme.t3
                Rectangle { anchors.centerIn: parent; width: 7; height: 1.4; rotation: 45; color: closeButton.ink }
                Rectangle { anchors.centerIn: parent; width: 7; height: 1.4; rotation: -45; color: closeButton.ink }
                HoverHandler { id: closeHover }
                TapHandler { onTapped: popupView.model.dismiss() }
            }
        }

        Text {
            width: parent.width
            text: popupView.model.message
            wrapMode: Text.WordWrap
            font.pixelSize: 11
            color: popupView.theme.t2
        }

        Item {
            visible: !popupView.model.trusted
            width: parent.width
            height: visible ? fixButton.height + 2 : 0
            Rectangle {
                id: fixButton
                objectName: "fixPermissions"
                y: 2
                width: parent.width
                height: fixLabel.implicitHeight + 12
                radius: 7
                color: fixHover.hovered ? popupView.theme.activeBg : popupView.model.actionIdleFill
                border.width: 0.8
                border.color: fixHover.hovered ? Qt.rgba(popupView.theme.accent.r, popupView.theme.accent.g, popupView.theme.accent.b, 0.5)
                                               : popupView.theme.border
                Text {
                    id: fixLabel
                    x: 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Fix Permissions"
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    color: fixHover.hovered ? popupView.theme.t1 : popupView.theme.t2
                }
                HoverHandler { id: fixHover }
                TapHandler { onTapped: popupView.model.fixPermissions() }
            }
        }

        Item {
            width: parent.width
            height: 2
            Rectangle { anchors.fill: parent; radius: 1; color: popupView.theme.border }
            Rectangle {
                objectName: "popupProgress"
                height: 2
                radius: 1
                width: parent.width * popupView.model.progress
                color: Qt.rgba(popupView.theme.accent.r, popupView.theme.accent.g, popupView.theme.accent.b, 0.75)
            }
        }
    }
}
