// The "encuadre" tab: the aspect chips and the bands, the quarter turn and flips, the reset,
// straightening, the logarithmic zoom, and whether the look keeps its framing.
import QtQuick
import QtQuick.Controls
import Tavelin

Column {
    id: panel
    objectName: "framingPanel"
    spacing: 0
    bottomPadding: 16

    Column {
        topPadding: 16
        bottomPadding: 14
        spacing: 6
        Repeater {
            model: panels.aspectChips()
            Row {
                id: chipRow
                required property var modelData
                required property int index
                spacing: 6
                Repeater {
                    model: chipRow.modelData
                    Chip {
                        required property var modelData
                        objectName: "aspect." + modelData.raw
                        text: modelData.text
                        help: modelData.help
                        selected: panels.aspect === modelData.raw
                        onClicked: panels.setAspect(modelData.raw)
                    }
                }
                Chip {
                    objectName: "aspect.bandas"
                    visible: chipRow.index === 0 && panels.aspect === "2,39:1"
                    text: "bandas"
                    help: "2,39 dentro de 16:9 con bandas negras"
                    selected: panels.letterbox
                    onClicked: panels.toggleLetterbox()
                }
            }
        }
    }

    Item {
        width: panel.width
        height: 44
        Row {
            spacing: 10
            FramingButton {
                objectName: "rotate"; symbol: "rotate.right"; help: "girar 90\u00B0 \u00B7 R"
                active: panels.quarter !== 0; onClicked: panels.rotateQuarter()
            }
            FramingButton {
                objectName: "flipH"; symbol: "arrow.left.and.right"; help: "voltear horizontal \u00B7 H"
                active: panels.flipH; onClicked: panels.toggleFlipH()
            }
            FramingButton {
                objectName: "flipV"; symbol: "arrow.up.and.down"; help: "voltear vertical \u00B7 \u21E7H"
                active: panels.flipV; onClicked: panels.toggleFlipV()
            }
        }
        AbstractButton {
            objectName: "resetFraming"
            anchors.right: parent.right
            y: 2
            width: 32
            height: 32
            focusPolicy: Qt.NoFocus
            opacity: panels.framingIsIdentity ? 0 : 1
            enabled: !panels.framingIsIdentity
            Accessible.name: "restablecer encuadre"
            onClicked: panels.resetAnimated()
            background: Item {}
            contentItem: Symbol { name: "arrow.counterclockwise"; size: 12; color: Colors.dimText }
        }
    }

    FramingSliderRow {
        objectName: "straightenRow"
        width: panel.width
        symbol: "level"
        help: "enderezar"
        lower: -45
        upper: 45
        bipolar: true
        value: panels.straighten
        valueText: panels.straightenText
        onMoved: (v) => panels.setStraighten(v)
        onDoubleClicked: panels.setStraighten(0)
    }
    FramingSliderRow {
        objectName: "zoomRow"
        width: panel.width
        symbol: "plus.magnifyingglass"
        help: "zoom"
        value: panels.zoomPosition
        valueText: panels.zoomText
        onMoved: (v) => panels.setZoomPosition(v)
        onDoubleClicked: panels.setZoom(1)
    }

    Item {
        width: panel.width
        height: 12.5
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 0.5; color: Colors.hairline }
    }

    AbstractButton {
        id: keep
        objectName: "keepWithLook"
        width: panel.width
        height: 44
        focusPolicy: Qt.NoFocus
        Accessible.name: "guardar encuadre con el look"
        Accessible.description: panels.keepsFraming ? "s\u00ED" : "no"
        onClicked: panels.toggleKeepsFraming()
        background: Item {}
        contentItem: Item {
            readonly property color tone: panels.keepsFraming ? "white" : Colors.dimText
            Symbol { id: mark; width: 20; anchors.verticalCenter: parent.verticalCenter; name: "bookmark"; color: parent.tone }
            Text {
                anchors.left: mark.right
                anchors.leftMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                text: "guardar con el look"
                color: parent.tone
                font.pixelSize: 13
                font.weight: Font.Light
            }
            Rectangle {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 34
                height: 20
                radius: 10
                color: panels.keepsFraming ? "white" : Qt.rgba(1, 1, 1, 0.18)
                Rectangle {
                    x: panels.keepsFraming ? parent.width - 18 : 2
                    y: 2
                    width: 16
                    height: 16
                    radius: 8
                    color: panels.keepsFraming ? "black" : "white"
                    antialiasing: true
                }
            }
        }
    }
}
