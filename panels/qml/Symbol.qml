// A named symbol: the shell's vector icon where it has one, else the symbol's character.
import QtQuick
import Tavelin

Item {
    id: symbol
    property string name
    property color color: "white"
    property real size: 12
    property bool light: true
    readonly property bool vector: name === "cube" || name === "crop" || name === "checkmark"
    implicitWidth: 20
    implicitHeight: size + 4

    Icon {
        visible: symbol.vector
        anchors.centerIn: parent
        width: symbol.size + 2
        height: symbol.size + 2
        name: symbol.name
        color: symbol.color
        weight: symbol.light ? 1.3 : 1.8
    }
    Text {
        visible: !symbol.vector
        anchors.centerIn: parent
        text: panels.glyph(symbol.name)
        color: symbol.color
        font.pixelSize: symbol.size + 2
        font.weight: symbol.light ? Font.Light : Font.Normal
    }
}
