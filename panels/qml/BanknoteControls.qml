// The controls of a banknote-engraving layer: preset chips with each preset's ink and accent
// dots, the ink, paper and accent swatches with the accent-mode switch, the nineteen slider rows
// and the credit line. Give it the layer's identifier.
import QtQuick
import QtQuick.Controls
import Tavelin
import "qrc:/qml" as ShellViews  // the shell's help text style

Column {
    id: root
    objectName: "banknoteControls"
    property string layerId
    property alias model: bn
    spacing: 2

    BanknoteControlsModel {
        id: bn
        studio: controls.studio
        layerId: root.layerId
    }

    Item {
        width: root.width
        height: presetFlow.height + 8
        ChipFlow {
            id: presetFlow
            objectName: "presets"
            y: 4
            width: root.width
            spacing: 6
            Repeater {
                model: bn.presets
                AbstractButton {
                    id: chip
                    required property var modelData
                    required property int index
                    readonly property bool chosen: modelData.chosen
                    readonly property color tone: modelData.chosen ? "white" : Colors.dimText
                    objectName: "preset." + modelData.name
                    implicitWidth: chipContent.implicitWidth + 20
                    implicitHeight: 26
                    focusPolicy: Qt.NoFocus
                    Accessible.name: modelData.name
                    onClicked: bn.applyPreset(index)
                    background: Rectangle {
                        radius: height / 2
                        color: "transparent"
                        border.width: 1
                        border.color: chip.modelData.chosen ? "white" : Colors.hairline
                        antialiasing: true
                    }
                    contentItem: Item {
                        Row {
                            id: chipContent
                            anchors.centerIn: parent
                            spacing: 6
                            Row {
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: -3
                                Rectangle { width: 9; height: 9; radius: 4.5; color: chip.modelData.ink; antialiasing: true }
                                Rectangle { width: 9; height: 9; radius: 4.5; color: chip.modelData.accent; antialiasing: true }
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: chip.modelData.name
                                color: chip.tone
                                font.pixelSize: 11
                                font.weight: chip.modelData.chosen ? Font.DemiBold : Font.Normal
                            }
                        }
                    }
                }
            }
        }
    }
    // The three swatches and the accent mode.
    Item {
        width: root.width
        height: 34
        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
            Repeater {
                model: bn.swatches
                Row {
                    id: swatch
                    required property var modelData
                    objectName: "swatch." + modelData.key
                    spacing: 6
                    HoverHandler { id: swatchHover }
                    ShellViews.HelpToolTip { text: "color de " + swatch.modelData.label; visible: swatchHover.hovered }
                    ColorWell {
                        objectName: "well"
                        width: 22
                        height: 22
                        anchors.verticalCenter: parent.verticalCenter
                        color: swatch.modelData.color
                        label: swatch.modelData.label
                        onPicked: (c) => bn.pickColor(swatch.modelData.key, c)
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: swatch.modelData.label
                        color: Colors.dimText
                        font.pixelSize: 11
                    }
                }
            }
        }
        AbstractButton {
            objectName: "accentMode"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: accentText.implicitWidth
            implicitHeight: 24
            focusPolicy: Qt.NoFocus
            onClicked: bn.toggleAccentMode()
            background: Item {}
            contentItem: Text {
                id: accentText
                objectName: "accentModeText"
                verticalAlignment: Text.AlignVCenter
                text: bn.ownAccent ? "acento propio" : "acento: su tono"
                color: Colors.dimText
                font.pixelSize: 11
                font.underline: true
            }
        }
    }
    Repeater {
        model: bn.sliders
        SliderRow {
            required property var modelData
            objectName: "slider." + modelData.key
            width: root.width
            icon: modelData.icon
            label: modelData.label
            lower: modelData.lower
            upper: modelData.upper
            bipolar: modelData.bipolar
            value: (bn.revision, bn.value(modelData.key))
            valueText: (bn.revision, bn.valueText(modelData.key))
            onMoved: (v) => bn.setValue(modelData.key, v)
        }
    }
    Text {
        objectName: "credit"
        topPadding: 4
        text: bn.credit
        color: Colors.dimText
        opacity: 0.8
        font.pixelSize: 10
    }
}
