// The menu "añadir capa" at the foot of the layers panel: the kinds without a section header, then
// "paper shaders" and "retro", then the submenu "lut" with the user's LUTs and the built-in ones.
import QtQuick
import QtQuick.Controls
import Tavelin

AbstractButton {
    id: button
    objectName: "addLayer"
    height: 40
    focusPolicy: Qt.NoFocus
    Accessible.name: "a\u00F1adir capa"
    onClicked: menu.popup(button, 0, button.height)
    background: Item {}
    contentItem: Row {
        spacing: 10
        Symbol {
            width: 20
            height: 40
            name: "plus"
            size: 12
            light: false
            color: Colors.dimText
        }
        Text {
            height: 40
            verticalAlignment: Text.AlignVCenter
            text: "a\u00F1adir capa"
            color: Colors.dimText
            font.pixelSize: 13
            font.weight: Font.Light
        }
    }

    // The kind entries as one flat list: a divider and a header before every section but the
    // first, a divider before the submenu.
    readonly property var kindEntries: {
        const list = []
        const sections = layers.kindSections
        for (let s = 0; s < sections.length; ++s) {
            if (s > 0) list.push({ type: "divider" })
            if (sections[s].header !== "") list.push({ type: "header", text: sections[s].header })
            for (const k of sections[s].kinds)
                list.push({ type: "item", text: k.label, symbol: k.icon, key: "addKind." + k.kind, value: k.kind })
        }
        list.push({ type: "divider" })
        return list
    }
    // The LUT entries: "tus luts" only while there are user LUTs, "incluidos" always.
    readonly property var lutEntries: {
        const list = []
        const user = panels.userLUTs
        if (user.length > 0) {
            list.push({ type: "header", text: "tus luts" })
            for (const n of user) list.push({ type: "item", text: panels.shownLUTName(n), key: "addLUT." + n, value: n })
            list.push({ type: "divider" })
        }
        list.push({ type: "header", text: "incluidos" })
        for (const n of panels.builtInLUTs)
            list.push({ type: "item", text: panels.shownLUTName(n), key: "addLUT." + n, value: n })
        return list
    }

    component Entry: LayersMenuItem {
        required property var modelData
        objectName: modelData.key || ""
        type: modelData.type
        text: modelData.text || ""
        symbol: modelData.symbol || ""
    }

    LayersMenu {
        id: menu
        objectName: "addLayerMenu"
        Instantiator {
            model: button.kindEntries
            delegate: Entry {
                onTriggered: layers.addLayer(modelData.value)
            }
            onObjectAdded: (index, object) => menu.insertItem(index, object)
            onObjectRemoved: (index, object) => menu.removeItem(object)
        }
        LayersMenu {
            id: lutMenu
            objectName: "addLUTMenu"
            title: "lut"
            symbol: "cube"
            Instantiator {
                model: button.lutEntries
                delegate: Entry {
                    onTriggered: layers.addLUTLayer(modelData.value)
                }
                onObjectAdded: (index, object) => lutMenu.insertItem(index, object)
                onObjectRemoved: (index, object) => lutMenu.removeItem(object)
            }
        }
    }
}
