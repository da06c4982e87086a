// The speech models: download, use, delete; the engine's status and Reload.
import QtQuick
import QtQuick.Controls

Column {
    id: page
    objectName: "modelsPage"
    required property QtObject model
    required property var theme
    width: parent ? parent.width : 0
    spacing: 22

    PageTitle { theme: page.theme; text: "Models" }

    SettingsGroup {
        width: page.width
        theme: page.theme
        title: "Speech Engine"
        DashCard {
            theme: page.theme
            Repeater {
                model: page.model.rows
                Column {
                    required property var modelData
                    required property int index
                    width: parent.width
                    ModelRowView {
                        objectName: "modelRow_" + modelData.id
                        row: modelData
                        actions: page.model
                        theme: page.theme
                    }
                    DashDivider { theme: page.theme; visible: index < page.model.rows.length - 1 }
                }
            }
        }
        Text {
            width: parent.width
            text: "English uses Parakeet (NVIDIA) — the fastest here. Multilingual uses Qwen3-ASR for 52 languages."
            font.pixelSize: 11
            color: page.theme.t4
            wrapMode: Text.Wrap
        }
    }

    SettingsGroup {
        width: page.width
        theme: page.theme
        title: "Status"
        DashCard {
            theme: page.theme
            Item {
                width: parent.width
                height: 40
                Row {
                    x: 14
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 10
                    Rectangle {
                        objectName: "statusDot"
                        width: 8
                        height: 8
                        radius: 4
                        anchors.verticalCenter: parent.verticalCenter
                        color: page.model.statusKind === "ready" ? "#34C759"
                             : page.model.statusKind === "downloading" ? "#FF9500" : "#8E8E93"
                    }
                    Text {
                        objectName: "statusText"
                        text: page.model.statusText
                        font.pixelSize: 12
                        color: page.theme.t1
                    }
                }
                ChangeButton {
                    objectName: "reloadButton"
                    visible: page.model.showReload
                    anchors.right: parent.right
                    anchors.rightMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    theme: page.theme
                    text: "Reload"
                    onClicked: page.model.reloadCurrent()
                }
            }
        }
    }

    Popup {
        id: confirm
        objectName: "deleteConfirm"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        visible: page.model.pendingDeleteId !== ""
        closePolicy: Popup.CloseOnEscape
        onClosed: if (page.model.pendingDeleteId !== "") page.model.cancelDelete()
        width: 300
        padding: 18
        background: Rectangle { radius: 10; color: page.theme.bg; border.color: page.theme.border; border.width: 1 }
        contentItem: Column {
            spacing: 12
            Text {
                width: confirm.availableWidth
                text: "Delete " + page.model.pendingDeleteName + "?"
                font.pixelSize: 13
                font.bold: true
                color: page.theme.t1
            }
            Text {
                width: confirm.availableWidth
                text: "Its files are removed from this computer. You can download it again later."
                font.pixelSize: 12
                color: page.theme.t2
                wrapMode: Text.Wrap
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                ChangeButton {
                    objectName: "deleteCancel"
                    theme: page.theme
                    text: "Cancel"
                    onClicked: page.model.cancelDelete()
                }
                ChangeButton {
                    objectName: "deleteConfirmButton"
                    theme: page.theme
                    text: "Delete"
                    ink: "#D93A2B"
                    onClicked: page.model.confirmDelete()
                }
            }
        }
    }
}
