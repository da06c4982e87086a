// A window whose full content is still to come: its title line and, for the
// first-run window, sign-in and a button to finish.
import QtQuick
import QtQuick.Controls

Rectangle {
    id: view
    required property string text
    required property QtObject actions
    color: "#FAF6ED"

    Column {
        anchors.centerIn: parent
        spacing: 14
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: view.text
            font.pixelSize: 16
            color: "#736B5F"
        }
        Column {
            visible: view.actions !== null
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8
            Button {
                objectName: "signInGoogle"
                width: 220
                text: "Sign in with Google"
                enabled: view.actions !== null && !view.actions.signedIn
                onClicked: view.actions.signIn("google")
            }
            Button {
                objectName: "signInApple"
                width: 220
                text: "Sign in with Apple"
                enabled: view.actions !== null && !view.actions.signedIn
                onClicked: view.actions.signIn("apple")
            }
            Button {
                objectName: "finishSetup"
                width: 220
                text: "Finish setup"
                enabled: view.actions !== null && view.actions.signedIn
                onClicked: view.actions.finish()
            }
        }
    }
}
