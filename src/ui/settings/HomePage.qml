// Greeting, four figures and the recent dictations.
import QtQuick

Column {
    id: page
    objectName: "homePage"
    required property QtObject model
    required property var theme
    width: parent ? parent.width : 0

    Flow {
        id: greeting
        objectName: "greeting"
        width: page.width
        spacing: 6
        readonly property bool ptt: page.model.showPushToTalkVariant
        Text {
            objectName: "greetingText"
            text: greeting.ptt ? "Hey " + page.model.firstName + ", hold"
                               : "Hey " + page.model.firstName + ", " + page.model.phrase
            font.pixelSize: 18
            font.bold: true
            font.letterSpacing: -0.3
            color: page.theme.t1
            height: 28
            verticalAlignment: Text.AlignVCenter
        }
        KeyChip { visible: greeting.ptt; theme: page.theme; text: page.model.pushToTalkKey }
        Text {
            visible: greeting.ptt
            text: "to talk."
            font.pixelSize: 18
            font.bold: true
            color: page.theme.t1
            height: 28
            verticalAlignment: Text.AlignVCenter
        }
        Repeater {
            model: greeting.ptt ? [] : page.model.shortcutChips
            Row {
                required property string modelData
                required property int index
                spacing: 6
                Text {
                    visible: index > 0
                    text: "+"
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    color: page.theme.t3
                    height: 28
                    verticalAlignment: Text.AlignVCenter
                }
                KeyChip { objectName: "keyChip"; theme: page.theme; text: modelData }
            }
        }
    }
    Item { width: 1; height: 24 }

    Row {
        id: cards
        width: page.width
        spacing: 10
        Repeater {
            model: page.model.cards
            Rectangle {
                required property var modelData
                objectName: "statCard"
                width: (cards.width - 30) / 4
                height: 70
                radius: 10
                color: page.theme.cardBg
                border.width: 1
                border.color: page.theme.border
                Column {
                    x: 12
                    y: 12
                    spacing: 4
                    Row {
                        spacing: 3
                        Text {
                            objectName: "statValue"
                            text: modelData.value
                            font.pixelSize: 24
                            font.bold: true
                            color: page.theme.t1
                        }
                        Text {
                            anchors.baseline: parent.children[0].baseline
                            text: modelData.unit
                            font.pixelSize: 11
                            font.weight: Font.Medium
                            color: page.theme.t3
                        }
                    }
                    Text {
                        text: modelData.label
                        font.pixelSize: 10
                        font.weight: Font.Medium
                        color: page.theme.t3
                    }
                }
            }
        }
    }
    Item { width: 1; height: 24 }

    SectionTitle { theme: page.theme; text: "Recent" }
    DashCard {
        theme: page.theme
        Repeater {
            model: page.model.recentRows
            DashRow {
                required property var modelData
                objectName: "recentRow"
                theme: page.theme
                time: modelData.time
                text: modelData.text
            }
        }
        EmptyRow {
            objectName: "emptyRow"
            visible: page.model.emptyText !== ""
            theme: page.theme
            text: page.model.emptyText
        }
    }
}
