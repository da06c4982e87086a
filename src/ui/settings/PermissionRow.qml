// A permission: its state, why it is needed, and what to do about it.
import QtQuick

Item {
    id: permission
    required property var theme
    property string title
    property string desc
    property bool granted
    property bool hasAction
    property string secondaryLabel
    signal action()
    signal secondaryAction()
    width: parent ? parent.width : 0
    height: texts.implicitHeight + 24

    Icon {
        id: mark
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        name: permission.granted ? "checkCircle" : "exclamationCircle"
        size: 16
        color: permission.granted ? "#34C759" : "#FF9500"
    }
    Column {
        id: texts
        x: 14 + 16 + 14
        anchors.verticalCenter: parent.verticalCenter
        width: permission.width - x - trailing.width - 28
        spacing: 2
        Text { text: permission.title; font.pixelSize: 13; font.weight: Font.Medium; color: permission.theme.t1 }
        Text { text: permission.desc; font.pixelSize: 11; color: permission.theme.t3 }
    }
    Row {
        id: trailing
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        Text {
            objectName: "grantedLabel"
            visible: permission.granted
            anchors.verticalCenter: parent.verticalCenter
            text: "Granted"
            font.pixelSize: 10
            font.weight: Font.Medium
            color: "#28A745"
        }
        ChangeButton {
            objectName: "grantButton"
            visible: !permission.granted && permission.hasAction
            theme: permission.theme
            text: "Grant"
            onClicked: permission.action()
        }
        Text {
            visible: !permission.granted && !permission.hasAction
            anchors.verticalCenter: parent.verticalCenter
            text: "Not granted"
            font.pixelSize: 10
            font.weight: Font.Medium
            color: "#FF9500"
        }
        ChangeButton {
            objectName: "secondaryButton"
            visible: permission.secondaryLabel !== ""
            theme: permission.theme
            text: permission.secondaryLabel
            onClicked: permission.secondaryAction()
        }
    }
}
