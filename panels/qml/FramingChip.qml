// The toolbar's framing chip: the framing's summary while it is not the identity; a click opens
// the framing tab, a hold of 0.5 s (moving less than 10 points) resets the framing.
import QtQuick
import Tavelin

Item {
    id: chip
    objectName: "framingChip"
    property bool pressed: false
    readonly property bool shown: !panels.framingIsIdentity
    visible: opacity > 0
    opacity: shown ? 1 : 0
    scale: (shown ? 1 : 0.9) * (pressed ? 0.92 : 1)
    Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
    Behavior on scale { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
    width: content.width + 20
    height: 26
    Accessible.role: Accessible.Button
    Accessible.name: "encuadre " + panels.framingSummary

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Qt.rgba(0, 0, 0, 0.35)
        border.width: 0.5
        border.color: Qt.rgba(1, 1, 1, 0.35)
        antialiasing: true
    }
    Row {
        id: content
        anchors.centerIn: parent
        spacing: 5
        Symbol { name: "crop"; size: 10; width: 12; anchors.verticalCenter: parent.verticalCenter; light: false }
        Text {
            objectName: "framingSummary"
            anchors.verticalCenter: parent.verticalCenter
            text: panels.framingSummary
            color: "white"
            font.pixelSize: 11
            maximumLineCount: 1
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        enabled: chip.shown
        pressAndHoldInterval: 500
        property point start
        property bool held: false
        onPressed: (mouse) => { start = Qt.point(mouse.x, mouse.y); held = false; chip.pressed = true }
        onPositionChanged: (mouse) => {
            if (Math.hypot(mouse.x - start.x, mouse.y - start.y) > 10) chip.pressed = false
        }
        onPressAndHold: {
            if (!chip.pressed) return
            held = true
            chip.pressed = false
            panels.resetFromChip()
        }
        onReleased: chip.pressed = false
        onCanceled: chip.pressed = false
        onClicked: {
            if (held) return
            if (typeof shell !== "undefined" && shell.stage) shell.stage.openFramingPanel()
            else panels.openFramingPanel()
        }
    }
}
