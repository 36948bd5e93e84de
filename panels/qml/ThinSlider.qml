// The panels' slider: a one-point track, a white fill from the leading end or the centre, and a
// round knob that grows while dragged. A press already moves the value to the pointer.
import QtQuick
import Tavelin

Item {
    id: slider
    property real value: 0
    property real lower: 0
    property real upper: 1
    property bool bipolar: false
    property bool dragging: false
    property bool knobGrows: true
    signal moved(real value)
    signal doubleClicked()
    implicitHeight: 30

    readonly property real k: (value - lower) / (upper - lower) * width
    readonly property real c: bipolar ? width / 2 : 0
    readonly property bool big: dragging && knobGrows

    Rectangle {
        width: slider.width
        height: 1
        anchors.verticalCenter: parent.verticalCenter
        color: Colors.hairline
    }
    Rectangle {
        visible: slider.bipolar
        x: slider.width / 2
        width: 1
        height: 7
        anchors.verticalCenter: parent.verticalCenter
        color: Colors.hairline
    }
    Rectangle {
        objectName: "sliderFill"
        x: Math.min(slider.c, slider.k)
        width: Math.abs(slider.k - slider.c)
        height: 1.5
        anchors.verticalCenter: parent.verticalCenter
        color: "white"
    }
    Rectangle {
        objectName: "sliderKnob"
        x: slider.k - (slider.big ? 7 : 5)
        width: slider.big ? 12 : 10
        height: width
        radius: width / 2
        anchors.verticalCenter: parent.verticalCenter
        color: "white"
        antialiasing: true
    }
    MouseArea {
        anchors.fill: parent
        enabled: slider.enabled
        preventStealing: true
        function drive(x) {
            slider.dragging = true
            slider.moved(panels.sliderValueAt(x, slider.width, slider.lower, slider.upper, slider.bipolar))
        }
        onPressed: (mouse) => drive(mouse.x)
        onPositionChanged: (mouse) => { if (pressed) drive(mouse.x) }
        onReleased: slider.dragging = false
        onCanceled: slider.dragging = false
        onDoubleClicked: slider.doubleClicked()
    }
}
