// The push-to-talk key menu. `picker` is a PTTModifierPicker.
import QtQuick
import QtQuick.Controls

Item {
    id: pickerView
    required property QtObject picker
    property color textColor: "black"
    property color accentColor: "orange"
    property color bgColor: "white"
    property color borderColor: "grey"
    // Colours of the alert; none: light.
    property var theme: null
    width: frame.width
    height: frame.height

    Rectangle {
        id: frame
        objectName: "pttPickerButton"
        width: label.implicitWidth + 30
        height: label.implicitHeight + 10
        radius: 7
        color: pickerView.bgColor
        border.width: 1
        border.color: pickerView.borderColor
        Text {
            id: label
            objectName: "pttPickerLabel"
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            text: pickerView.picker.currentDisplay
            font.pixelSize: 12
            font.weight: Font.Medium
            color: pickerView.textColor
        }
        Text {
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: "▾"
            font.pixelSize: 10
            color: pickerView.textColor
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: {
                pickerView.picker.reload();
                menu.popup(frame, 0, frame.height + 2);
            }
        }
    }

    Menu {
        id: menu
        objectName: "pttMenu"
        Instantiator {
            model: pickerView.picker.items
            delegate: MenuItem {
                required property var modelData
                objectName: "pttItem_" + modelData.value
                text: (pickerView.picker.selected === modelData.value ? "● " : "○ ") + modelData.label
                onTriggered: pickerView.picker.set(modelData.value)
            }
            onObjectAdded: (index, object) => menu.insertItem(index, object)
            onObjectRemoved: (index, object) => menu.removeItem(object)
        }
    }

    AlertPopup {
        theme: pickerView.theme
        objectName: "pttAlert"
        title: "Shortcut conflict"
        message: pickerView.picker.alertMessage
        shown: pickerView.picker.showAlert
        onDismissed: pickerView.picker.dismissAlert()
    }
}
