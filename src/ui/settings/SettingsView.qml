// The settings window: sidebar on the left, the chosen page on the right.
import QtQuick
import "../common"

Rectangle {
    id: view
    objectName: "settingsView"
    required property QtObject shell
    required property QtObject home
    required property QtObject general
    required property QtObject models
    required property QtObject privacy
    required property QtObject updates
    readonly property var theme: shell.theme
    width: 840
    height: 580
    color: theme.bg

    Row {
        anchors.fill: parent
        Sidebar {
            width: 200
            height: parent.height
            shell: view.shell
            theme: view.theme
        }
        Rectangle {
            width: 1
            height: parent.height
            color: view.theme.border
        }
        Item {
            id: pageArea
            width: parent.width - 201
            height: parent.height
            clip: true

            Rectangle {
                id: errorBanner
                objectName: "errorBanner"
                visible: view.shell.error !== ""
                x: 48
                y: 10
                width: pageArea.width - 96
                height: visible ? errorText.implicitHeight + 12 : 0
                radius: 7
                color: Qt.rgba(0.9, 0.35, 0.2, 0.10)
                border.width: 1
                border.color: Qt.rgba(0.9, 0.35, 0.2, 0.35)
                Text {
                    id: errorText
                    objectName: "errorText"
                    x: 10
                    width: parent.width - 40
                    anchors.verticalCenter: parent.verticalCenter
                    text: view.shell.error
                    font.pixelSize: 11
                    color: view.theme.t1
                    wrapMode: Text.Wrap
                }
                Text {
                    objectName: "errorDismiss"
                    anchors.right: parent.right
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    text: "×"
                    font.pixelSize: 14
                    color: view.theme.t3
                    MouseArea { anchors.fill: parent; anchors.margins: -4; onClicked: view.shell.dismissError() }
                }
            }

            Flickable {
                id: scroller
                x: 48
                y: 32 + (errorBanner.visible ? errorBanner.height : 0)
                width: pageArea.width - 96
                height: pageArea.height - y - 16
                contentHeight: pageLoader.item ? pageLoader.item.implicitHeight + 16 : 0
                boundsBehavior: Flickable.StopAtBounds
                Loader {
                    id: pageLoader
                    width: scroller.width
                    sourceComponent: {
                        switch (view.shell.selectedPage) {
                        case "General": return generalPage;
                        case "Models": return modelsPage;
                        case "Privacy & Data": return privacyPage;
                        case "Updates": return updatesPage;
                        default: return homePage;
                        }
                    }
                }
            }
        }
    }

    Component { id: homePage; HomePage { model: view.home; theme: view.theme } }
    Component { id: generalPage; GeneralPage { model: view.general; theme: view.theme } }
    Component { id: modelsPage; ModelsPage { model: view.models; theme: view.theme } }
    Component { id: privacyPage; PrivacyPage { model: view.privacy; theme: view.theme } }
    Component { id: updatesPage; UpdatesPage { model: view.updates; theme: view.theme } }
}
