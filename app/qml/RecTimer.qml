// The red recording badge: a dot that blinks with the seconds and the time since the start.
import QtQuick
import Tavelin

Rectangle {
    id: badge
    objectName: "recTimer"
    visible: shell.capture.timerShown
    width: row.width + 20
    height: row.height + 8
    radius: 6
    color: Colors.accentRed
    Accessible.name: shell.capture.timerAccessibleName

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 6
            height: 6
            radius: 3
            color: "white"
            opacity: shell.capture.dotOpacity
            Behavior on opacity {
                NumberAnimation { duration: 500; easing.type: Easing.Bezier; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1] }
            }
        }
        Text {
            objectName: "recTime"
            text: shell.capture.recordTime
            color: "white"
            font.pixelSize: 14
            font.weight: Font.DemiBold
        }
    }
}
