// The help text of a control, shown while the pointer rests on it.
import QtQuick
import QtQuick.Controls

ToolTip {
    id: tip
    delay: 700
    timeout: 6000
    font.pixelSize: 12
    padding: 6
    leftPadding: 9
    rightPadding: 9
    contentItem: Text {
        text: tip.text
        font: tip.font
        color: "white"
    }
    background: Rectangle {
        color: "#e6262628"
        radius: 6
        border.width: 0.5
        border.color: Qt.rgba(1, 1, 1, 0.18)
    }
}
