// The person icon and the account's name; opens the menu with the e-mail and Sign Out.
import QtQuick
import QtQuick.Controls

Item {
    id: account
    required property QtObject shell
    required property var theme
    width: row.implicitWidth
    height: row.implicitHeight

    Row {
        id: row
        spacing: 5
        Icon {
            name: "person"
            size: 14
            color: account.theme.t1
            opacity: 0.5
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "accountName"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, 110)
            elide: Text.ElideRight
            text: account.shell.accountDisplayName
            font.pixelSize: 10
            font.weight: Font.Medium
            color: account.theme.t2
        }
    }
    MouseArea {
        objectName: "accountButton"
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: account.shell.showAccountMenu = !account.shell.showAccountMenu
    }

    Popup {
        id: menu
        objectName: "accountMenu"
        visible: account.shell.showAccountMenu
        onClosed: account.shell.showAccountMenu = false
        y: -implicitHeight - 6
        width: 160
        padding: 12
        background: Rectangle {
            radius: 8
            color: account.theme.bg
            border.width: 1
            border.color: account.theme.border
        }
        contentItem: Column {
            spacing: 8
            Text {
                objectName: "accountEmail"
                width: menu.availableWidth
                elide: Text.ElideRight
                text: account.shell.accountEmailShort
                font.pixelSize: 10
                color: account.theme.t2
            }
            Rectangle { width: menu.availableWidth; height: 1; color: account.theme.border }
            Row {
                id: signOut
                objectName: "signOutButton"
                spacing: 5
                Icon { name: "signOut"; size: 10; color: "#D93A2B"; anchors.verticalCenter: parent.verticalCenter }
                Text { text: "Sign Out"; font.pixelSize: 11; color: "#D93A2B" }
                TapHandler { onTapped: account.shell.signOut() }
            }
        }
    }
}
