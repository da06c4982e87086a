// The pill at the bottom centre of the overlay window, the paste-failed popup
// above it and the tooltips. Presentation only: the state comes from appState,
// the moving parts from animator, the popup's logic from popup.
import QtQuick
import QtQuick.Shapes
import "../common"
import "../popup"

Item {
    id: root
    width: 340
    height: 200

    required property QtObject panel
    required property QtObject appState
    required property QtObject animator
    required property QtObject popup

    property bool isHovering: false
    property string hoveredTooltip: ""
    readonly property bool isExpanded: isHovering || panel.modeName !== "idle"
    readonly property bool showsChrome: isHovering
    readonly property bool popupShown: appState.showCopiedNotice

    // QML's spring steps every 16 ms; these turn a response (period, seconds) and
    // a damping fraction into its stiffness and damping.
    function stiffness(response) {
        const w = 2 * Math.PI / response
        return w * w * 0.016
    }
    function damping(response, fraction) {
        return 2 * fraction * (2 * Math.PI / response) * 0.016
    }

    // Everything drawn, for the window's shape.
    readonly property var shapes: {
        const list = [{ x: pill.x, y: pill.y, width: pill.width, height: pill.height, radius: pill.height / 2 }]
        if (popupBox.opacity > 0.01)
            list.push({ x: popupBox.x, y: popupBox.y, width: popupBox.width, height: popupBox.height, radius: 12 })
        for (const tip of [centerTip, gearTip]) {
            if (tip.opacity > 0.01)
                list.push({ x: tip.x, y: tip.y, width: tip.width, height: tip.height, radius: 8 })
        }
        return list
    }
    onShapesChanged: panel.setShapes(shapes)
    Component.onCompleted: panel.setShapes(shapes)

    // ---- the pill -------------------------------------------------------------
    Item {
        id: pill
        objectName: "pill"
        readonly property real naturalWidth: 2 * 16 + logo.width + indicator.naturalWidth + gear.width + 2 * 6
        readonly property real naturalHeight: 2 * 8 + 28
        width: root.isExpanded ? naturalWidth : 46
        height: root.isExpanded ? naturalHeight : 8
        x: (root.width - width) / 2
        y: root.height - height
        Behavior on width { SpringAnimation { spring: root.stiffness(0.4); damping: root.damping(0.4, 0.82); epsilon: 0.25 } }
        Behavior on height { SpringAnimation { spring: root.stiffness(0.4); damping: root.damping(0.4, 0.82); epsilon: 0.25 } }

        Rectangle {
            id: capsule
            anchors.fill: parent
            radius: height / 2
            color: Qt.rgba(0.08, 0.08, 0.09, 0.78)
            border.width: root.isExpanded ? 0.9 : 1.0
            border.color: Qt.rgba(1, 1, 1, root.isExpanded ? 0.22 : 0.45)
        }

        HoverHandler {
            onHoveredChanged: {
                root.isHovering = hovered
                if (!hovered)
                    root.hoveredTooltip = ""
            }
        }

        Item {
            anchors.fill: parent
            clip: true
            Row {
                id: row
                anchors.centerIn: parent
                spacing: root.isExpanded ? 6 : 0

                Item {
                    id: logo
                    width: root.showsChrome ? 22 : 0
                    height: 16
                    opacity: root.showsChrome ? 0.85 : 0
                    Behavior on width { SpringAnimation { spring: root.stiffness(0.35); damping: root.damping(0.35, 0.82); epsilon: 0.25 } }
                    Behavior on opacity { SpringAnimation { spring: root.stiffness(0.35); damping: root.damping(0.35, 0.82); epsilon: 0.01 } }
                    LogoShape {
                        anchors.centerIn: parent
                        size: Math.min(22, 16)
                        pathData: root.panel.logoPath
                        color: Qt.rgba(218 / 255, 119 / 255, 86 / 255, 1)
                    }
                }

                Item {
                    id: indicator
                    objectName: "indicator"
                    readonly property real naturalWidth: root.panel.modeName === "recording" ? 12 * 2 + 11 * 1.8 : 12 * 2 + 11 * 3
                    width: root.isExpanded ? naturalWidth : 0
                    height: root.isExpanded ? 28 : 0
                    opacity: root.isExpanded ? 1 : 0
                    HoverHandler {
                        onHoveredChanged: {
                            if (root.isHovering)
                                root.hoveredTooltip = hovered ? "center" : ""
                        }
                    }
                    Loader {
                        anchors.centerIn: parent
                        sourceComponent: root.panel.modeName === "recording" ? wave
                                       : root.panel.modeName === "transcribing" ? transcribingDots : idleDots
                    }
                }

                Item {
                    id: gear
                    width: root.showsChrome ? 22 : 0
                    height: 18
                    opacity: root.showsChrome ? 1 : 0
                    Behavior on width { SpringAnimation { spring: root.stiffness(0.35); damping: root.damping(0.35, 0.82); epsilon: 0.25 } }
                    Behavior on opacity { SpringAnimation { spring: root.stiffness(0.35); damping: root.damping(0.35, 0.82); epsilon: 0.01 } }
                    GearButton {
                        anchors.centerIn: parent
                        onTapped: root.panel.settingsTapped()
                        onHoverChanged: (inside) => root.hoveredTooltip = inside ? "settings" : ""
                    }
                }
            }
        }
    }

    Component {
        id: idleDots
        Row {
            objectName: "idleDots"
            spacing: 3
            height: 17
            Repeater {
                model: 12
                Rectangle { width: 2; height: 2; anchors.verticalCenter: parent.verticalCenter; color: Qt.rgba(1, 1, 1, 0.35) }
            }
        }
    }

    Component {
        id: transcribingDots
        Row {
            objectName: "transcribingDots"
            spacing: 3
            height: 17
            Repeater {
                model: 12
                Rectangle {
                    required property int index
                    width: 2; height: 2
                    anchors.verticalCenter: parent.verticalCenter
                    color: "white"
                    opacity: root.animator.dotOpacities.length > index ? root.animator.dotOpacities[index] : 0.18
                }
            }
        }
    }

    Component {
        id: wave
        Row {
            objectName: "wave"
            spacing: 1.8
            height: 22
            Repeater {
                model: 12
                Rectangle {
                    required property int index
                    width: 2; height: 22
                    radius: 1
                    color: Qt.rgba(1, 1, 1, 0.92)
                    transform: Scale {
                        origin.y: 11
                        yScale: root.animator.barScales.length > index ? root.animator.barScales[index] : 2 / 22
                    }
                }
            }
        }
    }

    // ---- tooltips ---------------------------------------------------------------
    PillTooltip {
        id: centerTip
        objectName: "dictateTooltip"
        // The program's current error, when there is one, is what the user needs to read here.
        label: root.appState.error !== "" ? root.appState.error : "Dictate"
        keyText: root.appState.error !== "" ? "" : root.panel.dictateKeyText
        shown: root.hoveredTooltip === "center" && root.isHovering
        anchorX: pill.x + row.x + indicator.x + indicator.width / 2
        anchorTop: pill.y + row.y + indicator.y
    }
    PillTooltip {
        id: gearTip
        label: "Settings"
        keyText: root.panel.settingsKeyText
        shown: root.hoveredTooltip === "settings"
        anchorX: pill.x + row.x + gear.x + gear.width / 2
        anchorTop: pill.y + row.y + gear.y
    }

    // ---- the paste-failed popup -------------------------------------------------
    PasteFailedPopup {
        id: popupBox
        model: root.popup
        x: (root.width - width) / 2
        y: pill.y - 10 - height + (root.popupShown ? 0 : 6)
        opacity: root.popupShown ? 1 : 0
        visible: opacity > 0.01
        Behavior on opacity { SpringAnimation { spring: root.stiffness(0.4); damping: root.damping(0.4, 0.82); epsilon: 0.01 } }
        Behavior on y { SpringAnimation { spring: root.stiffness(0.4); damping: root.damping(0.4, 0.82); epsilon: 0.25 } }
    }
}
