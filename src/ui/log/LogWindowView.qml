// The log window: a filter, the number of matching entries, copy and clear, and
// the entries themselves, following the newest one.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Rectangle {
    id: view
    required property QtObject log
    width: 600
    height: 300
    color: palette.window

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                text: ">_"
                font.family: "monospace"
                font.pixelSize: 11
                font.weight: Font.Bold
                color: palette.placeholderText
            }
            Text {
                text: "Quillvox Logs"
                font.pixelSize: 11
                font.weight: Font.Medium
                color: palette.placeholderText
            }
            TextField {
                id: filter
                objectName: "logFilter"
                Layout.fillWidth: true
                placeholderText: "Filter..."
                font.family: "monospace"
                font.pixelSize: 10
                text: view.log.filterText
                onTextEdited: view.log.filterText = text
            }
            Text {
                objectName: "logCount"
                text: view.log.count
                font.pixelSize: 10
                color: palette.placeholderText
            }
            ToolButton {
                objectName: "logCopy"
                text: "Copy"
                font.pixelSize: 10
                onClicked: view.log.copy()
                ToolTip.visible: hovered
                ToolTip.text: "Copy the shown entries"
            }
            ToolButton {
                objectName: "logClear"
                text: "Clear"
                font.pixelSize: 10
                onClicked: view.log.clear()
                ToolTip.visible: hovered
                ToolTip.text: "Clear the log"
            }
        }

        ListView {
            id: list
            objectName: "logList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: view.log
            spacing: 1
            ScrollBar.vertical: ScrollBar {}
            // Auto-scroll is always on: every change of the count shows the newest entry.
            onCountChanged: Qt.callLater(() => list.positionViewAtEnd())

            delegate: RowLayout {
                required property string time
                required property string tag
                required property string message
                required property color tagColor
                width: ListView.view.width - 12
                spacing: 6
                Text {
                    Layout.preferredWidth: 72
                    Layout.alignment: Qt.AlignTop
                    text: time
                    font.family: "monospace"
                    font.pixelSize: 10
                    color: palette.placeholderText
                }
                Text {
                    Layout.preferredWidth: 80
                    Layout.alignment: Qt.AlignTop
                    text: tag
                    font.family: "monospace"
                    font.pixelSize: 10
                    font.weight: Font.Medium
                    color: tagColor
                }
                TextEdit {
                    Layout.fillWidth: true
                    text: message
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font.family: "monospace"
                    font.pixelSize: 10
                    color: palette.text
                }
            }
        }
    }
}
