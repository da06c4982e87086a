// A small modal message with one "OK" button, centred in the window.
import QtQuick
import QtQuick.Controls

Popup {
    id: alert
    property string title
    property string message
    property bool shown: false
    // The host's theme, when it has one; light colours otherwise.
    property var theme: null
    signal dismissed()
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 300
    modal: true
    visible: shown
    closePolicy: Popup.CloseOnEscape
    onClosed: if (shown) dismissed()
    padding: 18
    background: Rectangle {
        radius: 10
        color: alert.theme ? alert.theme.bg : "#FFFFFF"
        border.color: alert.theme ? alert.theme.pillBorder : "#D4C9AE"
        border.width: 1
    }
    contentItem: Column {
        spacing: 10
        Text {
            objectName: "alertTitle"
            width: alert.availableWidth
            text: alert.title
            font.pixelSize: 13
            font.bold: true
            color: alert.theme ? alert.theme.t1 : "#1A1815"
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "alertMessage"
            width: alert.availableWidth
            text: alert.message
            font.pixelSize: 12
            color: alert.theme ? alert.theme.t2 : "#736B5F"
            wrapMode: Text.Wrap
        }
        Button {
            objectName: "alertOk"
            anchors.right: parent.right
            text: "OK"
            onClicked: alert.dismissed()
        }
    }
}
