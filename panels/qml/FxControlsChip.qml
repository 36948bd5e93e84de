// A preset or choice chip of the layer controls: its text in a capsule outline, white while chosen.
import QtQuick
import QtQuick.Controls
import Tavelin

AbstractButton {
    id: chip
    property bool chosen
    property string symbol  // a toggle chip shows its symbol before the text
    property real textSize: 11
    property real sidePadding: 8
    implicitWidth: content.implicitWidth + 2 * sidePadding
    implicitHeight: 24
    focusPolicy: Qt.NoFocus
    Accessible.name: text
    readonly property color tone: chosen ? "white" : Colors.dimText

    background: Rectangle {
        radius: height / 2
        color: "transparent"
        border.width: 1
        border.color: chip.chosen ? "white" : Colors.hairline
        antialiasing: true
    }
    contentItem: Item {
        Row {
            id: content
            anchors.centerIn: parent
            spacing: 5
            Symbol {
                visible: chip.symbol !== ""
                width: 14
                height: chip.height
                name: chip.symbol
                size: chip.textSize - 1
                light: !chip.chosen
                color: chip.tone
            }
            Text {
                height: chip.height
                verticalAlignment: Text.AlignVCenter
                text: chip.text
                color: chip.tone
                font.pixelSize: chip.textSize
                font.weight: chip.chosen ? Font.Medium : Font.Light
            }
        }
    }
}
