// This version, the update check and the version history.
import QtQuick

Column {
    id: page
    objectName: "updatesPage"
    required property QtObject model
    required property var theme
    width: parent ? parent.width : 0
    spacing: 22

    PageTitle { theme: page.theme; text: "Updates" }

    Rectangle {
        width: page.width
        height: versionColumn.implicitHeight + 28
        radius: 12
        color: page.theme.cardBg
        border.width: 1
        border.color: page.theme.border
        Column {
            id: versionColumn
            x: 14
            y: 14
            width: parent.width - 28 - checkButton.width - 14
            spacing: 3
            Text {
                objectName: "versionLine"
                text: page.model.versionLine
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: page.theme.t1
            }
            Text {
                objectName: "buildLine"
                text: page.model.buildLine
                font.pixelSize: 11
                color: page.theme.t3
            }
            Text {
                objectName: "updaterStatus"
                visible: page.model.updaterStatus !== ""
                width: parent.width
                text: page.model.updaterStatus
                font.pixelSize: 11
                color: page.model.updateAvailable ? page.theme.accent : page.theme.t2
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "releaseLink"
                visible: page.model.updateAvailable
                text: "Open the release page"
                font.pixelSize: 11
                font.underline: true
                color: page.theme.accent
                MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: page.model.openReleasePage() }
            }
        }
        Rectangle {
            id: checkButton
            objectName: "checkForUpdates"
            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            width: checkLabel.implicitWidth + 24
            height: checkLabel.implicitHeight + 12
            radius: 7
            color: Qt.rgba(page.theme.accent.r, page.theme.accent.g, page.theme.accent.b, 0.10)
            border.width: 1
            border.color: Qt.rgba(page.theme.accent.r, page.theme.accent.g, page.theme.accent.b, 0.3)
            opacity: page.model.isChecking ? 0.5 : 1
            Text {
                id: checkLabel
                anchors.centerIn: parent
                text: "Check for Updates"
                font.pixelSize: 11
                font.weight: Font.Medium
                color: page.theme.accent
            }
            MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: page.model.checkForUpdates() }
        }
    }

    Column {
        width: page.width
        SectionTitle { theme: page.theme; text: "Version History" }
        Rectangle {
            width: page.width
            height: history.implicitHeight + 28
            radius: 12
            color: page.theme.cardBg
            border.width: 1
            border.color: page.theme.border
            Column {
                id: history
                x: 14
                y: 14
                width: parent.width - 28
                spacing: 16
                Repeater {
                    model: page.model.changelog
                    Column {
                        required property var modelData
                        objectName: "release_" + modelData.version
                        width: history.width
                        spacing: 8
                        Row {
                            spacing: 8
                            Text {
                                id: versionText
                                text: "v" + modelData.version
                                font.pixelSize: 13
                                font.bold: true
                                color: page.theme.t1
                            }
                            Text {
                                anchors.baseline: versionText.baseline
                                text: modelData.date
                                font.pixelSize: 10
                                font.weight: Font.Medium
                                color: page.theme.t4
                            }
                        }
                        Column {
                            spacing: 4
                            width: parent.width
                            Repeater {
                                model: modelData.notes
                                Row {
                                    required property string modelData
                                    spacing: 6
                                    Text { text: "·"; font.pixelSize: 12; font.bold: true; color: page.theme.accent }
                                    Text {
                                        objectName: "releaseNote"
                                        text: modelData
                                        font.pixelSize: 12
                                        color: page.theme.t2
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
