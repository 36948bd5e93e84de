// One colour or tone parameter: its symbol, the slider on the current look, the reset that shows
// while the value differs from the saved look, and the value text that gives way to the name while
// dragged.
import QtQuick
import QtQuick.Controls
import Tavelin

Item {
    id: row
    required property var spec
    readonly property int param: spec.param
    readonly property bool changedFromSaved: panels.revision, panels.paramChanged(param)
    objectName: "paramRow." + spec.label
    height: 30
    Accessible.name: spec.label

    Symbol {
        id: symbol
        width: 20
        height: 30
        name: row.spec.icon
        color: (panels.revision, panels.paramAtNeutral(row.param)) ? Colors.dimText : "white"
    }
    ThinSlider {
        id: slider
        objectName: "slider"
        anchors.left: symbol.right
        anchors.leftMargin: 12
        anchors.right: reset.left
        anchors.rightMargin: 12
        height: 30
        lower: row.spec.lower
        upper: row.spec.upper
        bipolar: row.spec.bipolar
        value: (panels.revision, panels.paramValue(row.param))
        onMoved: (v) => panels.setParamValue(row.param, v)
        onDoubleClicked: panels.resetParam(row.param)
    }
    AbstractButton {
        id: reset
        objectName: "reset"
        anchors.right: valueArea.left
        anchors.rightMargin: 12
        width: 16
        height: 30
        opacity: row.changedFromSaved ? 1 : 0
        enabled: row.changedFromSaved
        focusPolicy: Qt.NoFocus
        Accessible.name: "restablecer"
        onClicked: panels.resetParam(row.param)
        contentItem: Symbol { name: "arrow.uturn.backward"; size: 10; light: false; color: Colors.dimText }
        background: Item {}
    }
    Item {
        id: valueArea
        anchors.right: parent.right
        width: 36
        height: 30
        Text {
            objectName: "valueText"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: (panels.revision, panels.paramValueText(row.param))
            opacity: slider.dragging ? 0 : 1
            color: Colors.dimText
            font.pixelSize: 11
        }
        Text {
            objectName: "nameText"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: row.spec.label
            opacity: slider.dragging ? 1 : 0
            color: Colors.dimText
            font.pixelSize: 11
        }
    }
}
