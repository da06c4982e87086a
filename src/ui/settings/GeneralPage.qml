// Shortcuts, microphone and language, behaviour switches.
import QtQuick
import QtQuick.Controls

Column {
    id: page
    objectName: "generalPage"
    required property QtObject model
    required property var theme
    width: parent ? parent.width : 0
    spacing: 22

    PageTitle { theme: page.theme; text: "General" }

    SettingsGroup {
        width: page.width
        theme: page.theme
        title: "Shortcuts"
        DashCard {
            theme: page.theme
            StaticRow {
                theme: page.theme
                title: "Dictation"
                desc: "Modifier + key to toggle recording"
                KeyRecorderField {
                    objectName: "dictationRecorder"
                    recorder: page.model.recorder
                    theme: page.theme
                    textColor: page.theme.t1
                    accentColor: page.theme.accent
                    bgColor: page.theme.pillBg
                    borderColor: page.theme.pillBorder
                }
            }
            Text {
                objectName: "grabProblem"
                visible: page.model.recorder.grabProblem !== ""
                x: 14
                width: parent.width - 28
                bottomPadding: 10
                text: "This shortcut does not work right now: " + page.model.recorder.grabProblem
                      + ". Record another one."
                font.pixelSize: 11
                color: "#C2410C"
                wrapMode: Text.Wrap
            }
            DashDivider { theme: page.theme }
            StaticRow {
                theme: page.theme
                title: "Push to Talk"
                desc: page.model.pushToTalkDescription
                PttPickerMenu {
                    objectName: "pttPicker"
                    picker: page.model.picker
                    theme: page.theme
                    textColor: page.model.pushToTalkOff ? page.theme.t3 : page.theme.t1
                    accentColor: page.theme.accent
                    bgColor: page.theme.pillBg
                    borderColor: page.theme.pillBorder
                }
            }
        }
    }

    SettingsGroup {
        width: page.width
        theme: page.theme
        title: "Audio"
        DashCard {
            theme: page.theme
            StaticRow {
                objectName: "microphoneRow"
                theme: page.theme
                title: "Microphone"
                desc: page.model.microphoneName
                ChangeButton {
                    objectName: "microphoneChange"
                    theme: page.theme
                    text: "Change"
                    color: page.theme.border
                    ink: page.theme.t2
                    onClicked: deviceMenu.popup(this, 0, height + 2)
                    Menu {
                        id: deviceMenu
                        objectName: "deviceMenu"
                        Instantiator {
                            model: page.model.devices
                            delegate: MenuItem {
                                required property var modelData
                                text: modelData.name
                                onTriggered: page.model.selectDevice(modelData.id)
                            }
                            onObjectAdded: (index, object) => deviceMenu.insertItem(index, object)
                            onObjectRemoved: (index, object) => deviceMenu.removeItem(object)
                        }
                    }
                }
            }
            DashDivider { theme: page.theme }
            StaticRow {
                objectName: "micLevelRow"
                theme: page.theme
                title: "Mic Level"
                desc: page.model.testing ? "Listening..." : "Check your microphone input"
                ChangeButton {
                    objectName: "micTestButton"
                    theme: page.theme
                    text: page.model.testing ? "Stop" : "Test"
                    ink: page.theme.t1
                    radius: 7
                    onClicked: page.model.toggleTest()
                }
            }
            Item {
                visible: page.model.testing
                width: parent.width
                height: visible ? 18 : 0
                Rectangle {
                    id: track
                    x: 14
                    width: parent.width - 28
                    height: 6
                    radius: 3
                    color: page.theme.pillBg
                    Rectangle {
                        objectName: "levelFill"
                        height: parent.height
                        radius: 3
                        width: Math.max(track.width * page.model.level, 4)
                        color: page.model.levelColor === "green" ? "#34C759"
                             : page.model.levelColor === "greenDim" ? Qt.rgba(0.204, 0.78, 0.349, 0.6)
                             : page.theme.t4
                    }
                }
            }
            DashDivider { theme: page.theme }
            StaticRow {
                objectName: "languageRow"
                theme: page.theme
                title: "Language"
                desc: page.model.languageName
                ChangeButton {
                    objectName: "languageChange"
                    theme: page.theme
                    text: "Change"
                    color: page.theme.border
                    ink: page.theme.t2
                    onClicked: languageMenu.popup(this, 0, height + 2)
                    Menu {
                        id: languageMenu
                        objectName: "languageMenu"
                        Instantiator {
                            model: page.model.languages
                            delegate: MenuItem {
                                required property var modelData
                                text: modelData.name
                                onTriggered: page.model.selectLanguage(modelData.id)
                            }
                            onObjectAdded: (index, object) => languageMenu.insertItem(index, object)
                            onObjectRemoved: (index, object) => languageMenu.removeItem(object)
                        }
                    }
                }
            }
        }
    }

    SettingsGroup {
        width: page.width
        theme: page.theme
        title: "Behavior"
        DashCard {
            theme: page.theme
            StaticRow {
                theme: page.theme
                title: "Launch at login"
                desc: page.model.launchAtLoginError !== "" ? page.model.launchAtLoginError
                                                            : "Start Quillvox automatically when you log in"
                ToggleSwitch {
                    objectName: "launchAtLoginSwitch"
                    theme: page.theme
                    interactive: true
                    isOn: page.model.launchAtLogin
                    onToggled: (on) => page.model.setLaunchAtLogin(on)
                }
            }
            DashDivider { theme: page.theme }
            StaticRow {
                theme: page.theme
                title: "Show tray icon"
                desc: "Display the Quillvox icon in the system tray"
                ToggleSwitch { theme: page.theme; isOn: true }
            }
        }
    }
}
