// The scale of a pressed button's face: 0.92 while pressed, eased out over 0.12 s.
import QtQuick

Item {
    visible: false
    property bool pressed: false
    property real value: pressed ? 0.92 : 1
    Behavior on value {
        NumberAnimation { duration: 120; easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
    }
}
