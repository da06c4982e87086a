// A small spinner: three dots fading in turn.
import QtQuick

Row {
    id: dots
    property color color: "gray"
    spacing: 5
    Repeater {
        model: 3
        Rectangle {
            required property int index
            width: 6
            height: 6
            radius: 3
            color: dots.color
            SequentialAnimation on opacity {
                running: dots.visible
                loops: Animation.Infinite
                PauseAnimation { duration: index * 150 }
                NumberAnimation { from: 0.25; to: 1; duration: 300 }
                NumberAnimation { from: 1; to: 0.25; duration: 300 }
                PauseAnimation { duration: (2 - index) * 150 }
            }
        }
    }
}
