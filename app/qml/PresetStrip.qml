// The look strip: a row of look tiles (built-in looks, then the user's), the selected one
// marked, named and kept centred; a click selects, the tile menu duplicates or deletes.
import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import Tavelin

Item {
    id: presetStrip
    objectName: "presetStrip"

    // The side of a tile's picture, in points.
    property real size: 52
    // False in a still of the stage: the row lies at its natural width from the left, unscrolled.
    property bool scrolls: true
    readonly property alias looks: looks
    readonly property alias list: list

    implicitHeight: size + 2 + 6 + 14 + 12

    LookStrip {
        id: looks
        host: shell
        onSelectionMoved: if (presetStrip.scrolls) presetStrip.centreSelection(true)
    }

    // Where the row must stand for the selected tile to sit in the middle of the visible width.
    function centredContentX() {
        const i = looks.selectedIndex
        if (i < 0)
            return list.contentX
        const step = presetStrip.size + list.spacing
        const wanted = i * step + presetStrip.size / 2 - list.width / 2
        const least = -list.leftMargin
        // The row's width from the model: the list lays new rows out only at its next polish.
        const n = looks.rowCount()
        const content = n > 0 ? n * step - list.spacing : 0
        const most = Math.max(least, content + list.rightMargin - list.width)
        return Math.min(Math.max(wanted, least), most)
    }
    function centreSelection(animated) {
        if (looks.selectedIndex < 0)
            return
        const x = centredContentX()
        if (animated) {
            scroll.value = list.contentX
            scrolling = true
            scroll.target = x
        } else {
            scrolling = false
            scroll.value = x
            scroll.target = x
            list.contentX = x
        }
    }

    // The recentring in progress: the spring moves the row until it settles or a hand takes over.
    property bool scrolling: false
    Spring {
        id: scroll
        kind: Spring.Strip
        onValueChanged: if (presetStrip.scrolling) list.contentX = value
        onRunningChanged: if (!running) presetStrip.scrolling = false
    }

    ListView {
        id: list
        objectName: "presetStripList"
        anchors.fill: parent
        orientation: ListView.Horizontal
        spacing: 10
        leftMargin: 20
        rightMargin: 20
        interactive: presetStrip.scrolls
        boundsBehavior: Flickable.StopAtBounds
        // Every tile is made at once: there are a few dozen, and each keeps its thumbnail.
        cacheBuffer: 100000
        model: looks
        // A hand scroll stops the recentring.
        onMovementStarted: presetStrip.scrolling = false
        delegate: tile
        Component.onCompleted: if (presetStrip.scrolls) Qt.callLater(presetStrip.centreSelection, false)
        onWidthChanged: if (presetStrip.scrolls && !moving) Qt.callLater(presetStrip.centreSelection, false)
    }

    Component {
        id: tile
        AbstractButton {
            id: button
            required property int index
            required property string lookId
            required property string name
            required property bool builtIn
            required property bool selected
            objectName: "lookTile:" + name
            width: presetStrip.size
            height: list.height
            hoverEnabled: true
            Accessible.name: name
            onClicked: looks.select(index)
            HelpToolTip { text: button.name; visible: button.hovered && !menu.visible }

            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: menu.popup()
            }

            Spring {
                id: mark
                kind: Spring.Tile
                target: button.selected ? 1 : 0
                Component.onCompleted: value = target
            }

            contentItem: Item {
                Thumbnail {
                    id: picture
                    objectName: "thumbnail"
                    x: 0
                    y: 6 + 2
                    width: presetStrip.size
                    height: presetStrip.size
                    strip: looks
                    lookId: button.lookId
                    radius: 10
                    border: 1.5 * mark.value
                    scale: 0.96 + 0.10 * mark.value
                    opacity: 0.82 + 0.18 * mark.value
                }

                Item {
                    id: label
                    objectName: "tileName"
                    x: 0
                    y: picture.y + presetStrip.size + 6 + (button.selected ? 0 : -3)
                    width: presetStrip.size
                    height: 14
                    opacity: button.selected ? 1 : 0
                    visible: opacity > 0.001
                    Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
                    Behavior on y { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }

                    Text {
                        id: nameText
                        anchors.centerIn: parent
                        text: button.name
                        textFormat: Text.PlainText
                        color: "white"
                        font.pixelSize: 11
                        font.weight: Font.Medium
                        wrapMode: Text.NoWrap
                    }
                    DropShadow {
                        anchors.fill: nameText
                        source: nameText
                        radius: 3
                        samples: 7
                        color: Qt.rgba(0, 0, 0, 0.45)
                        cached: true
                    }
                }
            }
            background: null

            DarkMenu {
                id: menu
                objectName: "tileMenu"
                implicitWidth: 180
                Instantiator {
                    model: looks.menu(button.index)
                    delegate: TileMenuItem {
                        required property var modelData
                        text: modelData.title
                        objectName: "tileMenuItem:" + modelData.title
                        iconName: modelData.icon
                        destructive: modelData.destructive
                        onTriggered: looks.trigger(button.index, modelData.action)
                    }
                    onObjectAdded: (index, object) => menu.insertItem(index, object)
                    onObjectRemoved: (index, object) => menu.removeItem(object)
                }
            }
        }
    }
}
