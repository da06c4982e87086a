// The first-run window: sign in, permissions, models, shortcuts. Presentation
// only; the flow's rules live in the model (OnboardingModel). The current step's
// main button holds the keyboard focus, so Return moves the flow on.
import QtQuick
import "../common"
import "../settings" as Settings

Rectangle {
    id: view
    width: 440
    height: 540

    required property QtObject model
    required property QtObject auth
    required property string logoPath
    // The shortcuts step's recorder and push-to-talk menu (null: shown as text).
    property QtObject recorder: null
    property QtObject picker: null

    readonly property color honey: Qt.rgba(196 / 255, 101 / 255, 74 / 255, 1)
    readonly property var colors: model.isDark ? {
        bg: Qt.rgba(0.07, 0.07, 0.08, 1), text: Qt.rgba(1, 1, 1, 1), text2: Qt.rgba(1, 1, 1, 0.55),
        surface: Qt.rgba(1, 1, 1, 0.06), border: Qt.rgba(1, 1, 1, 0.1), honey: honey,
        honeyDim: Qt.rgba(honey.r, honey.g, honey.b, 0.1)
    } : {
        bg: Qt.rgba(250 / 255, 246 / 255, 237 / 255, 1), text: Qt.rgba(26 / 255, 24 / 255, 21 / 255, 1),
        text2: Qt.rgba(115 / 255, 107 / 255, 95 / 255, 1), surface: Qt.rgba(245 / 255, 239 / 255, 226 / 255, 1),
        border: Qt.rgba(226 / 255, 217 / 255, 196 / 255, 1), honey: honey,
        honeyDim: Qt.rgba(honey.r, honey.g, honey.b, 0.1)
    }
    color: colors.bg
    // The shortcut controls' alerts take these colours.
    readonly property var settingsTheme: ({ bg: colors.bg, pillBorder: colors.border, t1: colors.text,
                                            t2: colors.text2, t3: colors.text2, accent: colors.honey,
                                            pillBg: colors.surface })

    property real underlineProgress: 0
    Behavior on underlineProgress { NumberAnimation { duration: 600; easing.type: Easing.OutCubic } }
    Timer { id: underlineTimer; interval: 400; onTriggered: view.underlineProgress = 1 }

    function focusStep() {
        switch (model.step) {
        case 0: googleButton.forceActiveFocus(); break
        case 1: permissionsContinue.forceActiveFocus(); break
        case 2:
            if (model.canContinue) modelsContinue.forceActiveFocus()
            else modelRows.itemAt(0).focusAction()
            break
        case 3: getStarted.forceActiveFocus(); break
        }
    }
    Connections {
        target: view.model
        function onStepChanged() {
            if (view.model.step === 0) { view.underlineProgress = 0; underlineTimer.restart() }
            if (view.model.step === 2) view.model.checkExistingModels()
            view.focusStep()
        }
        function onCanContinueChanged() { if (view.model.canContinue) view.focusStep() }
    }
    Component.onCompleted: {
        model.appeared()
        underlineTimer.start()
        if (model.step === 2) model.checkExistingModels()
        focusStep()
    }

    // ---- theme toggle -----------------------------------------------------------
    Rectangle {
        objectName: "themeToggle"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 14
        width: 28
        height: 28
        radius: 14
        color: view.colors.surface
        border.width: 1
        border.color: view.colors.border
        Text {
            anchors.centerIn: parent
            text: view.model.isDark ? "☀" : "☾"
            font.pixelSize: 14
            color: view.colors.text2
        }
        MouseArea {
            id: toggleArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: view.model.toggleTheme()
        }
        ToolTipText {
            shown: toggleArea.containsMouse
            text: view.model.isDark ? "Switch to light mode" : "Switch to dark mode"
            colors: view.colors
        }
    }

    // ---- steps ------------------------------------------------------------------
    Item {
        id: content
        anchors.top: parent.top
        anchors.topMargin: 56
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 36
        anchors.bottom: footer.top

        // Step 0: sign in.
        Column {
            objectName: "signInStep"
            visible: view.model.step === 0
            width: parent.width
            spacing: 14
            LogoShape {
                anchors.horizontalCenter: parent.horizontalCenter
                size: 48
                pathData: view.logoPath
                color: view.colors.text
            }
            Column {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 4
                Text {
                    id: welcome
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Welcome to Quillvox"
                    font.pixelSize: 22
                    font.weight: Font.DemiBold
                    color: view.colors.text
                }
                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: welcome.width * view.underlineProgress
                    height: 2
                    radius: 1
                    color: view.colors.honey
                }
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Sign in to get started."
                font.pixelSize: 14
                color: view.colors.text2
            }
            Item { width: 1; height: 10 }
            ProviderButton {
                id: appleButton
                objectName: "signInApple"
                anchors.horizontalCenter: parent.horizontalCenter
                label: "Continue with Apple"
                glyph: ""
                fill: view.model.isDark ? "white" : view.colors.text
                textColor: view.model.isDark ? "black" : "white"
                focusColor: view.colors.honey
                onActivated: view.auth.signInWithApple()
            }
            ProviderButton {
                id: googleButton
                objectName: "signInGoogle"
                anchors.horizontalCenter: parent.horizontalCenter
                label: "Continue with Google"
                glyph: "G"
                fill: view.model.isDark ? Qt.rgba(0.12, 0.12, 0.12, 1) : "white"
                textColor: view.colors.text
                borderColor: view.colors.border
                focusColor: view.colors.honey
                onActivated: view.auth.signInWithGoogle()
            }
            BusyDots {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: view.auth.isLoading
                color: view.colors.text2
            }
            Rectangle {
                objectName: "signInError"
                visible: view.auth.lastError !== ""
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(parent.width, errorText.implicitWidth + 24)
                height: errorText.implicitHeight + 16
                radius: 8
                color: view.colors.honeyDim
                Text {
                    id: errorText
                    anchors.centerIn: parent
                    width: Math.min(implicitWidth, parent.parent.width - 24)
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    text: view.auth.lastError === "" ? "" : view.auth.friendlyMessage(view.auth.lastError)
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: view.colors.honey
                }
            }
            Rectangle {
                objectName: "signInLink"
                visible: view.auth.signInLink !== ""
                width: parent.width
                height: linkColumn.implicitHeight + 16
                radius: 8
                color: view.colors.surface
                border.width: 1
                border.color: view.colors.border
                Column {
                    id: linkColumn
                    anchors.centerIn: parent
                    width: parent.width - 20
                    spacing: 6
                    Text {
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: "No web browser could be opened. Copy this link into a browser to sign in:"
                        font.pixelSize: 12
                        color: view.colors.text
                    }
                    TextEdit {
                        id: linkText
                        width: parent.width
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.WrapAnywhere
                        text: view.auth.signInLink
                        font.pixelSize: 10
                        font.family: "monospace"
                        color: view.colors.text2
                    }
                    OnboardingButton {
                        label: "Copy Link"
                        colors: view.colors
                        onActivated: { linkText.selectAll(); linkText.copy(); linkText.deselect() }
                    }
                }
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Transcribed locally · Synced securely"
                font.pixelSize: 11
                color: view.colors.text2
            }
        }

        // Step 1: permissions.
        Column {
            objectName: "permissionsStep"
            visible: view.model.step === 1
            width: parent.width
            spacing: 12
            Text { text: "Permissions"; font.pixelSize: 20; font.weight: Font.DemiBold; color: view.colors.text }
            Text { text: "Quillvox needs two permissions to work."; font.pixelSize: 14; color: view.colors.text2 }
            Item { width: 1; height: 4 }
            PermissionRow {
                objectName: "microphoneRow"
                width: parent.width
                glyph: "🎙"
                title: "Microphone"
                description: "Records and transcribes your voice on-device."
                granted: view.model.micGranted
                buttonLabel: "Open Settings"
                colors: view.colors
                onAction: view.model.microphoneAction()
            }
            PermissionRow {
                objectName: "accessibilityRow"
                width: parent.width
                glyph: "⌨"
                title: "Accessibility"
                description: "Required for global shortcut & auto-paste."
                granted: view.model.accessibilityGranted
                buttonLabel: "Open Settings"
                colors: view.colors
                onAction: view.model.accessibilityAction()
            }
            Row {
                spacing: 0
                Text { text: "Not working? "; font.pixelSize: 12; color: view.colors.text2 }
                Text {
                    text: "Reset & try again"
                    font.pixelSize: 12
                    font.underline: true
                    color: view.colors.honey
                    MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: view.model.resetPermissions() }
                }
            }
        }

        // Step 2: models.
        Column {
            objectName: "modelsStep"
            visible: view.model.step === 2
            width: parent.width
            spacing: 8
            Text { text: "Download models"; font.pixelSize: 20; font.weight: Font.DemiBold; color: view.colors.text }
            Text { text: "Download at least one. You can download both."; font.pixelSize: 14; color: view.colors.text2 }
            Row {
                visible: view.model.activeModelName !== ""
                spacing: 6
                Text { text: "✓"; color: "#34C759"; font.pixelSize: 12; font.weight: Font.Bold }
                Text {
                    objectName: "activeModel"
                    text: "Active: " + view.model.activeModelName
                    font.pixelSize: 12
                    color: view.colors.text2
                }
            }
            Item { width: 1; height: 4 }
            Repeater {
                id: modelRows
                model: view.model.modelRows
                delegate: OnboardingModelRow {
                    required property var modelData
                    objectName: "modelRow_" + modelData.id
                    width: content.width
                    entry: modelData
                    colors: view.colors
                    onDownload: view.model.downloadModel(modelData.id)
                    onSelect: view.model.useModel(modelData.id)
                }
            }
        }

        // Step 3: shortcuts.
        Column {
            objectName: "shortcutsStep"
            visible: view.model.step === 3
            width: parent.width
            spacing: 12
            Text { text: "You're ready"; font.pixelSize: 20; font.weight: Font.DemiBold; color: view.colors.text }
            Text { text: "Set your shortcuts:"; font.pixelSize: 14; color: view.colors.text2 }
            Repeater {
                model: [
                    { title: "Dictation", caption: "Modifier + key", keys: view.model.dictationShortcut,
                      kind: "recorder", control: view.recorder },
                    { title: "Push to Talk", caption: "Hold to record", keys: view.model.pushToTalkKey,
                      kind: "picker", control: view.picker }
                ]
                delegate: Rectangle {
                    required property var modelData
                    width: content.width
                    height: 56
                    radius: 12
                    color: view.colors.surface
                    border.width: 1
                    border.color: view.colors.border
                    Column {
                        x: 14
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 2
                        Text { text: modelData.title; font.pixelSize: 14; font.weight: Font.DemiBold; color: view.colors.text }
                        Text { text: modelData.caption; font.pixelSize: 12; color: view.colors.text2 }
                    }
                    Rectangle {
                        visible: modelData.control === null
                        anchors.right: parent.right
                        anchors.rightMargin: 14
                        anchors.verticalCenter: parent.verticalCenter
                        width: keysText.implicitWidth + 20
                        height: keysText.implicitHeight + 10
                        radius: 7
                        color: view.colors.bg
                        border.width: 1
                        border.color: view.colors.border
                        Text {
                            id: keysText
                            anchors.centerIn: parent
                            text: modelData.keys
                            font.pixelSize: 12
                            font.weight: Font.Medium
                            color: view.colors.text
                        }
                    }
                    Loader {
                        anchors.right: parent.right
                        anchors.rightMargin: 14
                        anchors.verticalCenter: parent.verticalCenter
                        active: modelData.control !== null
                        sourceComponent: modelData.kind === "recorder" ? recorderField : pttMenu
                    }
                }
            }
            Component {
                id: recorderField
                Settings.KeyRecorderField {
                    objectName: "dictationRecorder"
                    recorder: view.recorder
                    theme: view.settingsTheme
                    textColor: view.colors.text
                    accentColor: view.colors.honey
                    bgColor: view.colors.bg
                    borderColor: view.colors.border
                }
            }
            Component {
                id: pttMenu
                Settings.PttPickerMenu {
                    objectName: "pttPicker"
                    picker: view.picker
                    theme: view.settingsTheme
                    textColor: view.colors.text
                    accentColor: view.colors.honey
                    bgColor: view.colors.bg
                    borderColor: view.colors.border
                }
            }
            Text { text: "You can change these anytime in settings."; font.pixelSize: 12; color: view.colors.text2 }
        }
    }

    // ---- footer -----------------------------------------------------------------
    Item {
        id: footer
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 24
        height: 36

        Text {
            objectName: "backButton"
            visible: view.model.canGoBack
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            text: "Back"
            font.pixelSize: 13
            color: Qt.rgba(view.colors.text2.r, view.colors.text2.g, view.colors.text2.b, view.colors.text2.a * 0.6)
            MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: view.model.back() }
        }
        Row {
            objectName: "stepDots"
            anchors.centerIn: parent
            spacing: 8
            Repeater {
                model: view.model.totalSteps
                Rectangle {
                    required property int index
                    width: 6
                    height: 6
                    radius: 3
                    color: index === view.model.step ? view.colors.honey : view.colors.border
                    scale: index === view.model.step ? 1.15 : 1
                    Behavior on color { ColorAnimation { duration: 400; easing.type: Easing.InOutQuad } }
                    Behavior on scale { NumberAnimation { duration: 400; easing.type: Easing.InOutQuad } }
                }
            }
        }
        OnboardingButton {
            id: permissionsContinue
            objectName: "permissionsContinue"
            visible: view.model.step === 1
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            label: "Continue"
            enabledState: view.model.canContinue
            colors: view.colors
            onActivated: view.model.continueForward()
        }
        OnboardingButton {
            id: modelsContinue
            objectName: "modelsContinue"
            visible: view.model.step === 2
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            label: "Continue"
            enabledState: view.model.canContinue
            colors: view.colors
            onActivated: view.model.continueForward()
        }
        OnboardingButton {
            id: getStarted
            objectName: "getStarted"
            visible: view.model.step === 3
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            label: "Get Started"
            colors: view.colors
            onActivated: view.model.getStarted()
        }
    }

    // ---- alerts -------------------------------------------------------------------
    OnboardingAlert {
        objectName: "microphoneIssue"
        anchors.fill: parent
        title: "Microphone Issue"
        message: view.model.micError
        colors: view.colors
        onDismissed: view.model.dismissMicError()
    }
    OnboardingAlert {
        objectName: "inputControlHelp"
        anchors.fill: parent
        title: "Input control"
        message: view.model.inputControlHelp
        colors: view.colors
        onDismissed: view.model.dismissInputControlHelp()
    }
}
