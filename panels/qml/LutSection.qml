// The "lut" tab: the intensity row, the missing-LUT notice, no LUT, the user's LUTs with their
// menu, the import row and the built-in LUTs.
import QtQuick
import QtQuick.Controls
import Tavelin

Column {
    id: section
    property bool withMenus: true
    signal importRequested()
    signal renameRequested(string name)
    readonly property bool inUse: (panels.revision, panels.currentLUT !== "")
    spacing: 0

    // The row of the LUT of that name (user rows first, as listed); null when none shows it.
    function rowOf(name) {
        for (let i = 0; i < children.length; ++i)
            if (children[i].objectName === "lutRow." + name)
                return children[i]
        return null
    }

    Item {
        objectName: "lutIntensityRow"
        width: parent.width
        height: 42
        Symbol {
            id: cube
            width: 20
            height: 42
            name: "cube"
            size: 13
            color: section.inUse ? "white" : Colors.dimText
        }
        ThinSlider {
            objectName: "lutSlider"
            anchors.left: cube.right
            anchors.leftMargin: 12
            anchors.right: amount.left
            anchors.rightMargin: 12 + 16 + 12
            anchors.verticalCenter: parent.verticalCenter
            height: 30
            knobGrows: false
            enabled: section.inUse
            opacity: section.inUse ? 1 : 0.35
            value: panels.lutAmount
            onMoved: (v) => panels.setLutAmount(v)
        }
        Text {
            id: amount
            objectName: "lutAmountText"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 36
            horizontalAlignment: Text.AlignRight
            text: panels.percent(panels.lutAmount)
            color: Colors.dimText
            opacity: section.inUse ? 1 : 0.35
            font.pixelSize: 11
            font.weight: Font.Medium
        }
    }
    Text {
        objectName: "missingLUT"
        visible: panels.missingLUT !== ""
        width: parent.width
        bottomPadding: 6
        wrapMode: Text.Wrap
        text: "el lut \u00AB" + panels.missingLUT + "\u00BB ya no est\u00E1; este look se ve sin \u00E9l"
        color: Colors.accentRed
        opacity: 0.9
        font.pixelSize: 11
    }
    LutRow {
        width: parent.width
        name: ""
        shown: "ninguno"
        chosen: !section.inUse
        onClicked: panels.chooseLUT("")
    }
    Text {
        width: parent.width; topPadding: 18; bottomPadding: 4
        text: "tus luts"; color: Colors.dimText; font.pixelSize: 11
    }
    Repeater {
        model: panels.userLUTs
        LutRow {
            required property string modelData
            width: section.width
            name: modelData
            shown: panels.shownLUTName(modelData)
            chosen: panels.currentLUT === modelData
            hasMenu: section.withMenus
            onClicked: panels.chooseLUT(modelData)
            onMenuRequested: (x, y) => { menu.lut = modelData; menu.popup(this, x, y) }
        }
    }
    AbstractButton {
        objectName: "lutImport"
        width: parent.width
        height: Math.max(44, importTexts.height + 8)
        focusPolicy: Qt.NoFocus
        onClicked: section.importRequested()
        background: Item {}
        contentItem: Item {
            Symbol {
                id: importSymbol
                width: 20
                anchors.verticalCenter: parent.verticalCenter
                name: "square.and.arrow.down"
                size: 13
                color: Colors.dimText
            }
            Column {
                id: importTexts
                anchors.left: importSymbol.right
                anchors.leftMargin: 10
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Text { text: "importar .cube"; color: Colors.dimText; font.pixelSize: 13 }
                Text {
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: "varios, un .zip o arr\u00E1stralos a la ventana"
                    color: Colors.dimText
                    opacity: 0.8
                    font.pixelSize: 11
                }
            }
        }
    }
    Text {
        width: parent.width; topPadding: 18; bottomPadding: 4
        text: "incluidos"; color: Colors.dimText; font.pixelSize: 11
    }
    Repeater {
        model: panels.builtInLUTs
        LutRow {
            required property string modelData
            width: section.width
            name: modelData
            shown: panels.shownLUTName(modelData)
            chosen: panels.currentLUT === modelData
            onClicked: panels.chooseLUT(modelData)
        }
    }

    Menu {
        id: menu
        objectName: "lutMenu"
        property string lut
        MenuItem { objectName: "lutMenu.renombrar"; text: "renombrar"; onTriggered: section.renameRequested(menu.lut) }
        MenuItem { objectName: "lutMenu.borrar"; text: "borrar"; onTriggered: panels.deleteLUT(menu.lut) }
    }
}
