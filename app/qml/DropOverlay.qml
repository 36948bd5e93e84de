// While files are dragged over the window: a dashed frame 24 in from the edges and the label
// that says what the window takes. It takes no pointer events.
import QtQuick
import Tavelin

Item {
    id: overlay
    objectName: "dropOverlay"
    enabled: false

    DashedFrame {
        anchors.fill: parent
        anchors.margins: 24
        radius: 18
        lineWidth: 1.5
        color: Qt.rgba(1, 1, 1, 0.8)
    }
    // A dark capsule keeps the white label readable over a bright picture.
    Rectangle {
        anchors.centerIn: parent
        width: label.width + 32
        height: label.height + 16
        radius: height / 2
        color: Qt.rgba(0, 0, 0, 0.5)
    }
    Row {
        id: label
        anchors.centerIn: parent
        spacing: 8
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: "cube"
            color: "white"
            weight: 1.3
            width: 18
            height: 18
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: shell.stage.dropText
            color: "white"
            font.pixelSize: 14
            font.weight: Font.Light
        }
    }
}
