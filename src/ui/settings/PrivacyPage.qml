// What happens to the user's voice, and the two things dictation needs.
import QtQuick

Column {
    id: page
    objectName: "privacyPage"
    required property QtObject model
    required property var theme
    width: parent ? parent.width : 0
    spacing: 22

    PageTitle { theme: page.theme; text: "Privacy & Data" }

    Rectangle {
        width: page.width
        height: statement.implicitHeight + 28
        radius: 10
        color: Qt.rgba(page.theme.accent.r, page.theme.accent.g, page.theme.accent.b, 0.06)
        border.width: 1
        border.color: Qt.rgba(page.theme.accent.r, page.theme.accent.g, page.theme.accent.b, 0.2)
        Row {
            id: statement
            x: 14
            y: 14
            spacing: 12
            Item {
                width: 26
                height: 26
                Icon { anchors.centerIn: parent; name: "lockShield"; size: 22; color: page.theme.accent }
            }
            Column {
                spacing: 4
                width: page.width - 28 - 38
                Text {
                    text: "Private by Design"
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: page.theme.t1
                }
                Text {
                    objectName: "privacyStatement"
                    width: parent.width
                    text: "Voice is transcribed 100% on-device. Your audio and transcriptions never leave your computer. Only anonymous usage stats (word count, duration) are synced."
                    font.pixelSize: 12
                    color: page.theme.t2
                    opacity: 0.85
                    wrapMode: Text.Wrap
                }
            }
        }
    }

    SettingsGroup {
        width: page.width
        theme: page.theme
        title: "Permissions"
        DashCard {
            theme: page.theme
            PermissionRow {
                objectName: "microphonePermission"
                theme: page.theme
                title: "Microphone"
                desc: "Required for voice dictation"
                granted: page.model.microphoneGranted
                hasAction: !granted
                onAction: page.model.grantMicrophone()
            }
            DashDivider { theme: page.theme }
            PermissionRow {
                objectName: "inputControlPermission"
                theme: page.theme
                title: "Input control"
                desc: "Required for global shortcuts & auto-paste"
                granted: page.model.inputControlGranted
                hasAction: !granted
                secondaryLabel: "Reset"
                onAction: page.model.grantInputControl()
                onSecondaryAction: page.model.reset()
            }
        }
        Text {
            width: parent.width
            text: "Reset checks input control again and relaunches Quillvox."
            font.pixelSize: 11
            color: page.theme.t4
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "permissionHelp"
            visible: page.model.helpText !== ""
            width: parent.width
            topPadding: 6
            text: page.model.helpText
            font.pixelSize: 11
            color: page.theme.t2
            wrapMode: Text.Wrap
        }
    }
}
