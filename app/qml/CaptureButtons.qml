// The round photo button and the round record button, side by side.
import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import Tavelin

Row {
    id: buttons
    property real size: 46
    spacing: 18

    AbstractButton {
        id: photo
        objectName: "photoButton"
        width: buttons.size
        height: buttons.size
        enabled: shell.capture.photoEnabled
        opacity: shell.capture.photoOpacity
        focusPolicy: Qt.NoFocus
        Accessible.name: shell.capture.photoAccessibleName
        onClicked: shell.capture.takePhoto()
        HelpToolTip { text: shell.capture.photoHelp; visible: photo.hovered }

        contentItem: Item {
            // The press shrinks the face a little; each shot dips and springs back.
            scale: pressScale.value * shell.capture.shutter.value
            PressScale { id: pressScale; pressed: photo.pressed }
            Item {
                id: photoFace
                anchors.fill: parent
                visible: false
                Rectangle {
                    anchors.fill: parent
                    radius: width / 2
                    color: "transparent"
                    border.width: 2.5
                    border.color: "white"
                }
                Rectangle {
                    anchors.centerIn: parent
                    width: buttons.size - 12
                    height: width
                    radius: width / 2
                    color: "white"
                }
            }
            DropShadow {
                anchors.fill: photoFace
                source: photoFace
                radius: 8
                samples: 17
                verticalOffset: 1
                color: Qt.rgba(0, 0, 0, 0.22)
                cached: true
            }
        }
    }

    AbstractButton {
        id: record
        objectName: "recordButton"
        width: buttons.size
        height: buttons.size
        focusPolicy: Qt.NoFocus
        Accessible.name: shell.capture.recordAccessibleName
        onClicked: shell.capture.toggleRecording()
        HelpToolTip { text: shell.capture.recordHelp; visible: record.hovered }

        contentItem: Item {
            scale: pressScale2.value
            PressScale { id: pressScale2; pressed: record.pressed }
            Item {
                id: recordFace
                anchors.fill: parent
                visible: false
                Rectangle {
                    anchors.fill: parent
                    radius: width / 2
                    color: "transparent"
                    border.width: 2.5
                    border.color: "white"
                }
                // The red circle turns into a rounded square while recording.
                Rectangle {
                    readonly property real t: shell.capture.recordMark.value
                    anchors.centerIn: parent
                    width: (buttons.size - 12) + (buttons.size * 0.34 - (buttons.size - 12)) * t
                    height: width
                    radius: (buttons.size - 12) / 2 + (4 - (buttons.size - 12) / 2) * t
                    color: Colors.accentRed
                }
            }
            DropShadow {
                anchors.fill: recordFace
                source: recordFace
                radius: 8
                samples: 17
                verticalOffset: 1
                color: Qt.rgba(0, 0, 0, 0.22)
                // Blurred anew when the mark changes, not with every preview frame.
                cached: true
            }
        }
    }
}
