// A capsule chip: black on white while selected, white in a thin outline otherwise.
import QtQuick
import QtQuick.Controls

AbstractButton {
    id: chip
    property bool selected
    property string help
    height: 28
    leftPadding: 11
    rightPadding: 11
    focusPolicy: Qt.NoFocus
    Accessible.name: help
    contentItem: Text {
        text: chip.text
        color: chip.selected ? "black" : "white"
        font.pixelSize: 12
        font.weight: chip.selected ? Font.Medium : Font.Light
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: height / 2
        color: chip.selected ? "white" : "transparent"
        border.width: chip.selected ? 0 : 0.5
        border.color: Qt.rgba(1, 1, 1, 0.28)
        antialiasing: true
    }
}
