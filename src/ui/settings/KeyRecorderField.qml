// The shortcut recorder's field: click to record, press the keys, Esc to give up.
// `recorder` is a BrandedKeyRecorder; the host passes the colours.
import QtQuick

FocusScope {
    id: field
    required property QtObject recorder
    property color textColor: "black"
    property color accentColor: "orange"
    property color bgColor: "white"
    property color borderColor: "grey"
    // Colours of the alert; none: light.
    property var theme: null
    readonly property bool recording: recorder.isRecording
    width: Math.max(frame.implicitWidth, 60)
    height: frame.implicitHeight

    onRecordingChanged: if (recording) keyCatcher.forceActiveFocus()

    Rectangle {
        id: frame
        objectName: "recorderField"
        anchors.fill: parent
        implicitWidth: content.implicitWidth + 20
        implicitHeight: content.implicitHeight + 10
        radius: 7
        color: field.recording ? Qt.rgba(field.accentColor.r, field.accentColor.g, field.accentColor.b, 0.06)
                               : field.bgColor
        border.width: 1
        border.color: field.recording ? Qt.rgba(field.accentColor.r, field.accentColor.g, field.accentColor.b, 0.4)
                                      : field.borderColor
        Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.InOutQuad } }

        Row {
            id: content
            anchors.centerIn: parent
            spacing: 6
            Rectangle {
                visible: field.recording
                width: 6
                height: 6
                radius: 3
                color: field.accentColor
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                objectName: "recorderText"
                text: field.recording ? (field.recorder.liveKeys !== "" ? field.recorder.liveKeys : "Type shortcut…")
                                      : (field.recorder.display !== "" ? field.recorder.display : "Not set")
                font.pixelSize: 12
                font.weight: Font.Medium
                color: field.recording ? field.accentColor : field.textColor
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: field.recorder.toggle()
        }
    }

    Item {
        id: keyCatcher
        focus: field.recording
        Keys.onPressed: (event) => { event.accepted = field.recorder.keyPressed(event.key, event.modifiers) }
        Keys.onReleased: (event) => { field.recorder.keyReleased(event.key, event.modifiers); event.accepted = field.recording }
    }

    AlertPopup {
        theme: field.theme
        objectName: "recorderAlert"
        title: "Can't use this shortcut"
        message: field.recorder.alertMessage
        shown: field.recorder.showAlert
        onDismissed: field.recorder.dismissAlert()
    }
}
