// A labelled slider of an unfolded layer row: the symbol, the thin slider and the value text,
// which gives way to the label while dragged.
import QtQuick
import Tavelin

Item {
    id: row
    property string icon
    property string label
    property real value
    property real lower: 0
    property real upper: 1
    property bool bipolar: false
    property string valueText
    signal moved(real value)
    height: 28
    Accessible.name: label

    Symbol {
        id: symbol
        width: 20
        height: 28
        name: row.icon
        size: 12
        color: Colors.dimText
    }
    ThinSlider {
        id: slider
        objectName: "slider"
        anchors.left: symbol.right
        anchors.leftMargin: 12
        anchors.right: valueArea.left
        anchors.rightMargin: 12
        height: 28
        lower: row.lower
        upper: row.upper
        bipolar: row.bipolar
        value: row.value
        onMoved: (v) => row.moved(v)
    }
    Item {
        id: valueArea
        anchors.right: parent.right
        width: 36
        height: 28
        Text {
            objectName: "valueText"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: row.valueText
            opacity: slider.dragging ? 0 : 1
            color: Colors.dimText
            font.pixelSize: 11
        }
        Text {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: row.label
            opacity: slider.dragging ? 1 : 0
            color: Colors.dimText
            font.pixelSize: 11
        }
    }
}
