// A recent dictation: when, then what was said.
import QtQuick

Item {
    id: row
    required property var theme
    property string time
    property string text
    width: parent ? parent.width : 0
    height: Math.max(timeLabel.implicitHeight + 2, body.implicitHeight) + 20
    Text {
        id: timeLabel
        x: 14
        y: 12
        width: 56
        text: row.time
        font.pixelSize: 10
        color: row.theme.t4
    }
    Text {
        id: body
        x: 14 + 56 + 14
        y: 10
        width: row.width - x - 14
        text: row.text
        font.pixelSize: 12
        color: row.theme.t1
        opacity: 0.85
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
    }
}
