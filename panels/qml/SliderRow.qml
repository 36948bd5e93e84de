// A labelled slider row of the layer controls: the symbol, the thin slider, and the value text
// that gives way to the label while the slider is dragged.
import QtQuick
import Tavelin
import "qrc:/qml" as ShellViews  // the shell's help text style

Item {
    id: row
    property string icon
    property string label
    property real value
    property real lower: 0
    property real upper: 1
    property bool bipolar: false
    property string valueText
    readonly property alias dragging: slider.dragging
    signal moved(real value)
    implicitHeight: 28
    height: 28
    Accessible.role: Accessible.Slider
    Accessible.name: label

    Symbol {
        id: mark
        width: 20
        height: 28
        name: row.icon
        size: 12
        color: Colors.dimText
        HoverHandler { id: markHover }
        ShellViews.HelpToolTip { text: row.label; visible: markHover.hovered }
    }
    ThinSlider {
        id: slider
        objectName: "slider"
        anchors.left: mark.right
        anchors.leftMargin: 12
        anchors.right: valueArea.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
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
            objectName: "nameText"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: row.label
            opacity: slider.dragging ? 1 : 0
            color: Colors.dimText
            font.pixelSize: 11
        }
    }
}
