// The capsule of the studio's toast: it comes in with a short ease-out and leaves with an
// ease-in, growing from and shrinking to 96 %.
import QtQuick

Rectangle {
    id: toast
    objectName: "toast"
    readonly property bool shown: shell.capture.toastShown
    width: label.implicitWidth + 24
    height: label.implicitHeight + 12
    radius: height / 2
    color: Qt.rgba(0, 0, 0, 0.6)
    visible: opacity > 0
    opacity: shown ? 1 : 0
    scale: shown ? 1 : 0.96
    Behavior on opacity {
        NumberAnimation {
            duration: toast.shown ? 200 : 300
            easing.type: Easing.Bezier
            easing.bezierCurve: toast.shown ? [0, 0, 0.58, 1, 1, 1] : [0.42, 0, 1, 1, 1, 1]
        }
    }
    Behavior on scale {
        NumberAnimation {
            duration: toast.shown ? 200 : 300
            easing.type: Easing.Bezier
            easing.bezierCurve: toast.shown ? [0, 0, 0.58, 1, 1, 1] : [0.42, 0, 1, 1, 1, 1]
        }
    }

    Text {
        id: label
        objectName: "toastText"
        anchors.centerIn: parent
        text: shell.capture.toastText
        color: "white"
        font.pixelSize: 12
        textFormat: Text.PlainText
    }
}
