// One model of the catalog: name, size and description, progress while it
// downloads, and its action (Download, Use and delete, or the active check mark).
// `row` is one map of ModelsPageModel.rows; `actions` is the ModelsPageModel.
import QtQuick

Item {
    id: modelRow
    required property var row
    required property QtObject actions
    required property var theme
    width: parent ? parent.width : 0
    height: texts.implicitHeight + 24

    Column {
        id: texts
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        width: modelRow.width - 28 - trailing.width - 14
        spacing: 3
        Row {
            spacing: 6
            Text {
                text: modelRow.row.name
                font.pixelSize: 13
                font.weight: Font.Medium
                color: modelRow.theme.t1
            }
            Rectangle {
                objectName: "activeBadge"
                visible: modelRow.row.isActive
                anchors.verticalCenter: parent.verticalCenter
                width: badge.implicitWidth + 12
                height: badge.implicitHeight + 4
                radius: 4
                color: Qt.rgba(0.204, 0.78, 0.349, 0.12)
                Text {
                    id: badge
                    anchors.centerIn: parent
                    text: "ACTIVE"
                    font.pixelSize: 8
                    font.bold: true
                    color: "#28A745"
                }
            }
        }
        Text {
            text: modelRow.row.size + " · " + modelRow.row.desc
            font.pixelSize: 11
            color: modelRow.theme.t3
        }
        Text {
            objectName: "rowFailure"
            visible: modelRow.row.failure !== ""
            width: parent.width
            text: "Download failed: " + modelRow.row.failure + ". Press Download to try again."
            font.pixelSize: 11
            color: "#C2410C"
            wrapMode: Text.Wrap
        }
        Item {
            visible: modelRow.row.isDownloading
            width: parent.width
            height: visible ? 7 : 0
            Rectangle {
                y: 4
                width: parent.width
                height: 3
                radius: 1.5
                color: modelRow.theme.border
                Rectangle {
                    objectName: "progressFill"
                    width: parent.width * modelRow.row.progress
                    height: 3
                    radius: 1.5
                    color: modelRow.theme.accent
                }
            }
        }
    }

    // Exactly one of these is visible; the row lays out only that one.
    Row {
        id: trailing
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        Text {
            objectName: "rowPercent"
            visible: modelRow.row.isDownloading
            text: (modelRow.row.rate !== "" ? modelRow.row.rate + " · " : "") + modelRow.row.percent + "%"
            font.pixelSize: 11
            font.weight: Font.Medium
            font.family: "DejaVu Sans Mono"
            color: modelRow.theme.accent
        }
        ChangeButton {
            objectName: "downloadButton"
            visible: !modelRow.row.isDownloading && !modelRow.row.isInstalled
            theme: modelRow.theme
            text: "Download"
            enabled: modelRow.row.canStartAction
            onClicked: modelRow.actions.downloadModel(modelRow.row.id)
        }
        Icon {
            objectName: "activeCheck"
            visible: !modelRow.row.isDownloading && modelRow.row.isInstalled && modelRow.row.isSelected
            name: "checkCircle"
            size: 16
            color: modelRow.theme.accent
        }
        Row {
            visible: !modelRow.row.isDownloading && modelRow.row.isInstalled && !modelRow.row.isSelected
            spacing: 6
            ChangeButton {
                objectName: "useButton"
                theme: modelRow.theme
                text: "Use"
                enabled: modelRow.row.canStartAction
                onClicked: modelRow.actions.selectModel(modelRow.row.id)
            }
            ChangeButton {
                objectName: "deleteButton"
                theme: modelRow.theme
                icon: "trash"
                enabled: modelRow.row.canStartAction
                onClicked: modelRow.actions.requestDelete(modelRow.row.id)
            }
        }
    }
}
