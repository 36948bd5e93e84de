// The short framing hint under the toast: the text the studio publishes after a framing change.
import QtQuick
import Tavelin

Item {
    id: hint
    objectName: "framingHint"
    property string text: panels.framingHint
    property string shownText
    onTextChanged: if (text !== "") shownText = text
    opacity: text !== "" ? 1 : 0
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: 180 } }
    width: label.implicitWidth + 24
    height: 28

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Qt.rgba(0, 0, 0, 0.5)
        border.width: 0.5
        border.color: Qt.rgba(1, 1, 1, 0.2)
        antialiasing: true
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: hint.shownText
        color: "white"
        font.pixelSize: 13
        font.weight: Font.Medium
    }
}
