// The debug console: the debug log file's text, following its end while
// auto-scroll is on.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Rectangle {
    id: view
    required property QtObject consoleModel
    width: 600
    height: 400
    color: palette.window

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 8
            spacing: 10
            Text {
                text: "Debug Console"
                font.pixelSize: 11
                font.weight: Font.DemiBold
                color: palette.text
            }
            Item { Layout.fillWidth: true }
            CheckBox {
                objectName: "autoScroll"
                text: "Auto-scroll"
                checked: view.consoleModel.autoScroll
                onToggled: view.consoleModel.autoScroll = checked
            }
            Button { objectName: "consoleClear"; text: "Clear"; onClicked: view.consoleModel.clear() }
            Button { objectName: "consoleCopy"; text: "Copy"; onClicked: view.consoleModel.copy() }
        }

        ScrollView {
            id: scroller
            objectName: "consoleScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: availableWidth

            TextEdit {
                id: text
                objectName: "consoleText"
                width: scroller.availableWidth
                padding: 10
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font.family: "monospace"
                font.pixelSize: 11
                color: palette.text
                text: view.consoleModel.logText.length > 0 ? view.consoleModel.logText : "No logs yet..."
            }
        }
    }

    NumberAnimation {
        id: scrollToEnd
        target: scroller.contentItem
        property: "contentY"
        duration: 100
        easing.type: Easing.OutQuad
    }
    Connections {
        target: view.consoleModel
        function onLogTextChanged() {
            if (!view.consoleModel.autoScroll)
                return
            Qt.callLater(() => {
                const flick = scroller.contentItem
                scrollToEnd.to = Math.max(0, flick.contentHeight - flick.height)
                scrollToEnd.restart()
            })
        }
    }
}
