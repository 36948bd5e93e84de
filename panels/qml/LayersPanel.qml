// The "capas" tab: one row per layer of the current look, first layer on top, with their
// insertion, removal and move animations; the picture a dragged row carries; and the menu
// "añadir capa" at the foot. With no layers only the menu shows.
import QtQuick
import Tavelin

Item {
    id: panel
    objectName: "layersPanel"
    height: column.height + 4 + 12

    Column {
        id: column
        x: 20
        y: 4
        width: panel.width - 40
        spacing: 0

        ListView {
            id: list
            objectName: "layerList"
            width: parent.width
            height: contentHeight
            interactive: false
            boundsBehavior: Flickable.StopAtBounds
            model: layers
            delegate: LayerRow {
                width: list.width
                dragProxy: proxy
            }
            add: Transition {
                NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 300; easing.type: Easing.OutCubic }
                NumberAnimation { property: "scale"; from: 0.94; to: 1; duration: 300; easing.type: Easing.OutCubic }
            }
            remove: Transition {
                PropertyAction { property: "transformOrigin"; value: Item.Center }
                NumberAnimation { property: "opacity"; to: 0; duration: 250; easing.type: Easing.OutCubic }
                NumberAnimation { property: "scale"; to: 0.97; duration: 250; easing.type: Easing.OutCubic }
            }
            move: Transition {
                NumberAnimation { property: "y"; duration: 300; easing.type: Easing.OutCubic }
            }
            displaced: Transition {
                NumberAnimation { property: "y"; duration: 300; easing.type: Easing.OutCubic }
                NumberAnimation { property: "opacity"; to: 1; duration: 150 }
                NumberAnimation { property: "scale"; to: 1; duration: 150 }
            }
        }
        LayersAddMenu {
            width: parent.width
        }
    }

    // What a dragged row carries: its layer's identifier as plain text, pictured as a capsule
    // with the layer's symbol and title that follows the pointer.
    Rectangle {
        id: proxy
        objectName: "dragPicture"
        property Item source: null
        property string payload: ""
        property string title: ""
        property string symbol: ""
        visible: Drag.active
        z: 10
        width: proxyRow.width + 16
        height: proxyRow.height + 16
        radius: height / 2
        color: Qt.rgba(0, 0, 0, 0.7)
        Drag.active: source !== null && source.drag.active
        Drag.keys: ["text/plain"]
        Drag.mimeData: { "text/plain": proxy.payload }
        Drag.supportedActions: Qt.MoveAction
        Drag.hotSpot.x: width / 2
        Drag.hotSpot.y: height / 2
        function prepare(from, layerId, text, icon, at) {
            source = from
            payload = layers.dragPayload(layerId)
            title = text
            symbol = icon
            x = at.x - width / 2
            y = at.y - height / 2
        }
        function finish(from) {
            if (source !== from) return
            if (Drag.active) Drag.drop()
            source = null
        }
        Row {
            id: proxyRow
            x: 8
            y: 8
            spacing: 6
            Symbol { name: proxy.symbol; size: 13; width: 18; height: 17 }
            Text {
                height: 17
                verticalAlignment: Text.AlignVCenter
                text: proxy.title
                color: "white"
                font.pixelSize: 13
            }
        }
    }
}
