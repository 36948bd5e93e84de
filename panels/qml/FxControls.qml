// The controls of an effect layer, generated from its kind's catalogue entry: preset chips,
// colour wells, choice chips, toggles with the face-tracking line, slider rows, credit and hint.
// Give it the layer's identifier; the studio comes from the engine's controls context.
import QtQuick
import Tavelin
import "qrc:/qml" as ShellViews  // the shell's help text style

Column {
    id: root
    objectName: "fxControls"
    property string layerId
    property alias model: fx
    spacing: 2

    FxControlsModel {
        id: fx
        studio: controls.studio
        layerId: root.layerId
    }
    Component.onCompleted: fx.claimFocus()
    Component.onDestruction: fx.releaseFocus()

    // Preset chips; their padding stays when there are none.
    Item {
        width: root.width
        height: presetFlow.height + 12
        ChipFlow {
            id: presetFlow
            objectName: "presets"
            y: 6
            width: root.width
            spacing: 6
            Repeater {
                model: fx.presets
                FxControlsChip {
                    required property var modelData
                    required property int index
                    objectName: "preset." + modelData.name
                    text: modelData.name
                    chosen: modelData.chosen
                    onClicked: fx.applyPreset(index)
                }
            }
        }
    }
    // Colour wells.
    Row {
        visible: fx.colors.length > 0
        height: visible ? 30 : 0
        spacing: 10
        Repeater {
            model: fx.colors
            ColorWell {
                required property var modelData
                objectName: "color." + modelData.key
                anchors.verticalCenter: parent.verticalCenter
                color: modelData.color
                label: modelData.label
                onPicked: (c) => fx.pickColor(modelData.key, c)
            }
        }
    }
    // Choice rows: a row of chips each, the label as their help text.
    Repeater {
        model: fx.choices
        Item {
            id: choice
            required property var modelData
            objectName: "choice." + modelData.key
            width: root.width
            height: choiceFlow.height + 6
            Accessible.name: modelData.label
            HoverHandler { id: choiceHover }
            ShellViews.HelpToolTip { text: choice.modelData.label; visible: choiceHover.hovered }
            ChipFlow {
                id: choiceFlow
                y: 3
                width: root.width
                spacing: 4
                Repeater {
                    model: choice.modelData.options
                    FxControlsChip {
                        required property var modelData
                        objectName: "option." + modelData.label
                        text: modelData.label
                        chosen: modelData.chosen
                        onClicked: fx.choose(choice.modelData.key, modelData.value)
                    }
                }
            }
        }
    }
    // Toggles on one line, then the face-tracking line.
    Item {
        visible: fx.toggles.length > 0
        width: root.width
        height: visible ? 26 + 8 : 0
        Row {
            y: 4
            spacing: 6
            Repeater {
                model: fx.toggles
                FxControlsChip {
                    required property var modelData
                    objectName: "toggle." + modelData.key
                    text: modelData.label
                    symbol: modelData.icon
                    chosen: modelData.on
                    sidePadding: 10
                    implicitHeight: 26
                    onClicked: fx.toggle(modelData.key)
                }
            }
        }
    }
    Item {
        visible: fx.faceStatusShown
        width: root.width
        height: visible ? status.implicitHeight + 2 : 0
        Text {
            id: status
            objectName: "faceStatus"
            text: fx.faceStatus
            color: Colors.dimText
            font.pixelSize: 11
            font.weight: Font.Light
            Behavior on text {
                SequentialAnimation {
                    NumberAnimation { target: status; property: "opacity"; to: 0; duration: 90 }
                    PropertyAction {}
                    NumberAnimation { target: status; property: "opacity"; to: 1; duration: 90 }
                }
            }
        }
    }
    // Slider rows.
    Repeater {
        model: fx.sliders
        SliderRow {
            required property var modelData
            objectName: "slider." + modelData.key
            width: root.width
            icon: modelData.icon
            label: modelData.label
            lower: modelData.lower
            upper: modelData.upper
            bipolar: modelData.bipolar
            value: (fx.revision, fx.value(modelData.key))
            valueText: (fx.revision, fx.valueText(modelData.key))
            onMoved: (v) => fx.setValue(modelData.key, v)
        }
    }
    Text {
        objectName: "credit"
        visible: fx.credit !== ""
        topPadding: 6
        text: fx.credit
        color: Colors.dimText
        opacity: 0.8
        font.pixelSize: 10
        font.weight: Font.Light
    }
    Row {
        objectName: "hint"
        visible: fx.hint !== ""
        topPadding: 6
        spacing: 6
        Symbol { name: "hand.draw"; size: 11; width: 14; height: hintText.height; color: Colors.dimText }
        Text {
            id: hintText
            width: root.width - 20
            wrapMode: Text.Wrap
            text: fx.hint
            color: Colors.dimText
            font.pixelSize: 11
            font.weight: Font.Light
        }
    }
}
