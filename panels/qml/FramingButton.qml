// A round icon button of the framing panel: white while active, outlined otherwise; shrinks when pressed.
import QtQuick
import QtQuick.Controls

AbstractButton {
    id: button
    property string symbol
    property bool active
    property string help
    width: 36
    height: 36
    focusPolicy: Qt.NoFocus
    Accessible.name: help
    scale: pressed ? 0.92 : 1
    Behavior on scale { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
    contentItem: Symbol { name: button.symbol; size: 13; color: button.active ? "black" : "white" }
    background: Rectangle {
        radius: width / 2
        color: button.active ? "white" : "transparent"
        border.width: button.active ? 0 : 0.5
        border.color: Qt.rgba(1, 1, 1, 0.28)
        antialiasing: true
    }
}
