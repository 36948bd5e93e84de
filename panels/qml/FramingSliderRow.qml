// A framing slider row: its symbol, the thin slider and the value text, 30 high.
import QtQuick
import Tavelin

Item {
    id: row
    property string symbol
    property string help
    property real lower: 0
    property real upper: 1
    property bool bipolar: false
    property real value
    property string valueText
    property alias dragging: slider.dragging
    signal moved(real value)
    signal doubleClicked()
    height: 30
    Accessible.name: help

    Symbol { id: mark; width: 20; height: 30; name: row.symbol; color: Colors.dimText }
    ThinSlider {
        id: slider
        objectName: "slider"
        anchors.left: mark.right
        anchors.leftMargin: 12
        anchors.right: text.left
        anchors.rightMargin: 12
        height: 30
        lower: row.lower
        upper: row.upper
        bipolar: row.bipolar
        value: row.value
        onMoved: (v) => row.moved(v)
        onDoubleClicked: row.doubleClicked()
    }
    Text {
        id: text
        objectName: "valueText"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: 40
        horizontalAlignment: Text.AlignRight
        text: row.valueText
        color: Colors.dimText
        font.pixelSize: 11
    }
}
