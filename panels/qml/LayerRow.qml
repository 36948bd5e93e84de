// One layer of the look in the layers panel: the header (symbol, name, the move and remove
// buttons while unfolded, the visibility button), the details while unfolded (intensity and the
// kind's controls), a hairline; the row takes drops of dragged rows and marks itself while one
// hovers.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Tavelin
import "qrc:/qml" as ShellViews

Item {
    id: row
    required property string layerId
    required property string kind
    required property string icon
    required property string title
    required property string shortTitle
    required property bool layerEnabled
    required property bool open
    required property bool isFirst
    required property bool isLast
    required property string controlKind
    required property var params
    required property string lut
    required property bool lutMissing
    property Item dragProxy
    // The LUT chooser's entries: the user's LUTs, then the built-in ones.
    readonly property var lutChoices: {
        const list = []
        for (const n of panels.userLUTs) list.push(n)
        for (const n of panels.builtInLUTs) list.push(n)
        return list
    }
    objectName: "layerRow." + kind
    height: column.height
    transformOrigin: Item.Top

    Column {
        id: column
        width: parent.width
        spacing: 0

        RowLayout {
            id: header
            objectName: "header"
            width: parent.width
            height: 40
            spacing: 10
            opacity: row.layerEnabled ? 1 : 0.55

            // The title block: unfolds and folds the row; rows are dragged by it.
            Item {
                id: titleBlock
                objectName: "titleBlock"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Symbol {
                    id: kindSymbol
                    width: 20
                    height: parent.height
                    name: row.icon
                    size: 12
                }
                Text {
                    id: name
                    objectName: "name"
                    readonly property bool fits: fullWidth.advanceWidth <= width
                    anchors.left: kindSymbol.right
                    anchors.leftMargin: 10
                    anchors.right: parent.right
                    anchors.rightMargin: 4
                    anchors.verticalCenter: parent.verticalCenter
                    text: fits ? row.title : row.shortTitle
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: "white"
                    font.pixelSize: 13
                    font.weight: row.open ? Font.Medium : Font.Light
                    TextMetrics {
                        id: fullWidth
                        font: name.font
                        text: row.title
                    }
                }
                MouseArea {
                    id: grip
                    objectName: "grip"
                    anchors.fill: parent
                    drag.target: layers.snapshotRun ? null : row.dragProxy
                    drag.threshold: 4
                    onPressed: (mouse) => {
                        if (row.dragProxy && !layers.snapshotRun)
                            row.dragProxy.prepare(grip, row.layerId, row.title, row.icon, mapToItem(row.dragProxy.parent, mouse.x, mouse.y))
                    }
                    onReleased: if (row.dragProxy) row.dragProxy.finish(grip)
                    onCanceled: if (row.dragProxy) row.dragProxy.finish(grip)
                    onClicked: layers.toggleOpen(row.layerId)
                }
            }
            HeaderButton {
                objectName: "moveUp"
                visible: row.open && !row.isFirst
                symbol: "arrow.up"
                help: "subir capa"
                onClicked: layers.move(row.layerId, -1)
            }
            HeaderButton {
                objectName: "moveDown"
                visible: row.open && !row.isLast
                symbol: "arrow.down"
                help: "bajar capa"
                onClicked: layers.move(row.layerId, 1)
            }
            HeaderButton {
                objectName: "remove"
                visible: row.open
                symbol: "trash"
                help: "quitar capa"
                onClicked: layers.remove(row.layerId)
            }
            AbstractButton {
                id: visibility
                objectName: "visibility"
                readonly property string help: row.layerEnabled ? "ocultar capa" : "mostrar capa"
                Layout.preferredWidth: 26
                Layout.preferredHeight: 30
                focusPolicy: Qt.NoFocus
                Accessible.name: help
                ShellViews.HelpToolTip { text: visibility.help; visible: visibility.hovered }
                onClicked: layers.toggle(row.layerId)
                background: Item {}
                contentItem: Item {
                    LayerRowEye {
                        objectName: row.layerEnabled ? "eye" : "eye.slash"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: 18
                        height: 16
                        open: row.layerEnabled
                        color: row.layerEnabled ? "white" : Colors.dimText
                    }
                }
            }
        }

        // The details of the unfolded row, fading in and out.
        Item {
            id: details
            objectName: "details"
            width: parent.width
            height: row.open ? detailColumn.height + 6 : 0
            visible: height > 0
            clip: true
            opacity: row.open ? 1 : 0
            Behavior on height { NumberAnimation { duration: 300; easing.type: Easing.OutCubic } }
            Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }

            Column {
                id: detailColumn
                width: parent.width
                spacing: 0
                SliderRow {
                    objectName: "intensity"
                    width: parent.width
                    opacity: row.layerEnabled ? 1 : 0.45
                    icon: "circle.lefthalf.striped.horizontal"
                    label: "intensidad"
                    value: (layers.revision, layers.opacity(row.layerId))
                    valueText: (layers.revision, layers.opacityText(row.layerId))
                    onMoved: (v) => layers.setOpacity(row.layerId, v)
                }
                Loader {
                    objectName: "kindControls"
                    width: parent.width
                    active: row.open
                    sourceComponent: row.controlKind === "graded" ? gradedControls
                                   : row.controlKind === "lut" ? lutChooser
                                   : row.controlKind === "banknote" ? banknoteControls : effectControls
                }
            }
        }

        Rectangle {
            width: parent.width
            height: Math.max(0.5, 1 / Screen.devicePixelRatio)  // one pixel at every scale
            color: Colors.hairline
        }
    }

    // Drops of dragged rows (the plain text of a layer's identifier).
    DropArea {
        objectName: "dropArea"
        anchors.fill: parent
        enabled: !layers.snapshotRun
        keys: ["text/plain"]
        onEntered: layers.setTargeted(row.layerId, true)
        onExited: layers.setTargeted(row.layerId, false)
        onDropped: (drop) => {
            layers.setTargeted(row.layerId, false)
            // A drag from another row of this window carries its text on its source.
            const text = drop.hasText ? drop.text : (drop.source && drop.source.payload ? drop.source.payload : "")
            if (layers.performDrop(row.layerId, text !== "" ? [text] : []))
                drop.accept(Qt.MoveAction)
            else
                drop.accepted = false
        }
    }
    Rectangle {
        objectName: "dropMarker"
        width: parent.width
        height: 2
        color: "white"
        opacity: layers.dropTarget === row.layerId ? 0.9 : 0
    }

    component HeaderButton: AbstractButton {
        id: button
        property string symbol
        property string help
        Layout.preferredWidth: 28
        Layout.preferredHeight: 28
        focusPolicy: Qt.NoFocus
        Accessible.name: help
        ShellViews.HelpToolTip { text: button.help; visible: button.hovered }
        background: Item {}
        contentItem: Symbol { name: button.symbol; size: 12; color: Colors.dimText }
    }

    Component {
        id: gradedControls
        Column {
            topPadding: 2
            spacing: 2
            Repeater {
                model: row.params
                SliderRow {
                    required property var modelData
                    objectName: "param." + modelData.label
                    width: row.width
                    icon: modelData.icon
                    label: modelData.label
                    lower: modelData.lower
                    upper: modelData.upper
                    bipolar: modelData.bipolar
                    value: (layers.revision, layers.paramValue(row.layerId, modelData.param))
                    valueText: (layers.revision, layers.paramText(row.layerId, modelData.param))
                    onMoved: (v) => layers.setParamValue(row.layerId, modelData.param, v)
                }
            }
        }
    }
    Component {
        id: lutChooser
        Item {
            width: row.width
            height: gone.visible ? gone.y + gone.height : change.y + change.height
            AbstractButton {
                id: change
                objectName: "changeLUT"
                y: 2
                width: changeRow.implicitWidth
                height: 30
                focusPolicy: Qt.NoFocus
                onClicked: lutMenu.popup(change, 0, change.height)
                background: Item {}
                contentItem: Row {
                    id: changeRow
                    spacing: 4
                    Text {
                        height: 30
                        verticalAlignment: Text.AlignVCenter
                        text: "cambiar lut"
                        color: Colors.dimText
                        font.pixelSize: 12
                    }
                    Symbol {
                        width: 12
                        height: 30
                        name: "chevron.up.chevron.down"
                        size: 9
                        color: Colors.dimText
                    }
                }
                LayersMenu {
                    id: lutMenu
                    Instantiator {
                        model: row.lutChoices
                        delegate: LayersMenuItem {
                            required property string modelData
                            objectName: "chooseLUT." + modelData
                            text: panels.shownLUTName(modelData)
                            onTriggered: layers.setLayerLUT(row.layerId, modelData)
                        }
                        onObjectAdded: (index, object) => lutMenu.insertItem(index, object)
                        onObjectRemoved: (index, object) => lutMenu.removeItem(object)
                    }
                }
            }
            Text {
                id: gone
                objectName: "lutGone"
                anchors.top: change.bottom
                visible: row.lutMissing
                width: row.width
                bottomPadding: 4
                wrapMode: Text.Wrap
                text: "el lut \u00AB" + row.lut + "\u00BB ya no est\u00E1; la capa no hace nada"
                color: Colors.accentRed
                opacity: 0.9
                font.pixelSize: 11
            }
        }
    }
    Component {
        id: effectControls
        Item {
            width: row.width
            height: fx.height + 2
            FxControls { id: fx; y: 2; width: row.width; layerId: row.layerId }
        }
    }
    Component {
        id: banknoteControls
        Item {
            width: row.width
            height: bn.height + 2
            BanknoteControls { id: bn; y: 2; width: row.width; layerId: row.layerId }
        }
    }
}
