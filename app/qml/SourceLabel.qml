// Top left of the stage while the test source feeds the picture: the button that asks for the
// camera or switches to it, and the credit line of the sample photo.
import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import Tavelin

Column {
    id: label
    objectName: "sourceLabel"
    visible: shell.capture.sourceLabelShown
    spacing: 6

    AbstractButton {
        id: cameraButton
        objectName: "cameraButton"
        visible: shell.capture.cameraButtonShown
        height: Math.max(32, content.implicitHeight)
        width: content.implicitWidth + 24
        focusPolicy: Qt.NoFocus
        Accessible.name: shell.capture.cameraLabel
        onClicked: shell.capture.activateCamera()
        HelpToolTip { text: shell.capture.cameraHelp; visible: cameraButton.hovered }

        background: Rectangle {
            radius: height / 2
            color: "white"
            scale: pressScale.value
        }
        contentItem: Item {
            scale: pressScale.value
            PressScale { id: pressScale; pressed: cameraButton.pressed }
            Row {
                id: content
                anchors.centerIn: parent
                spacing: 6
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "camera"
                    color: "black"
                    weight: 1.8
                    width: 15
                    height: 15
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: shell.capture.cameraLabel
                    color: "black"
                    font.pixelSize: 12
                    font.weight: Font.Medium
                }
            }
        }
    }

    Item {
        width: credit.implicitWidth
        height: credit.implicitHeight
        visible: credit.text !== ""
        Text {
            id: credit
            objectName: "credit"
            visible: false
            text: shell.capture.credit
            color: Qt.rgba(1, 1, 1, 0.7)
            font.pixelSize: 10
            font.weight: Font.Light
            textFormat: Text.PlainText
        }
        DropShadow {
            anchors.fill: credit
            source: credit
            radius: 2
            samples: 5
            color: Qt.rgba(0, 0, 0, 0.4)
            cached: true
        }
    }
}
