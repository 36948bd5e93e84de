// The menu "encuadre" in the toolbar: zoom, quarter turns, flips, reset and the framing tab.
import QtQuick
import QtQuick.Controls
import QtQml.Models
import Tavelin

AbstractButton {
    id: button
    objectName: "framingMenuButton"
    width: label.implicitWidth + chevron.width + 22
    height: 24
    focusPolicy: Qt.NoFocus
    Accessible.name: shell.framingMenu.title
    onClicked: menu.popup(button, button.width - menu.width, button.height + 4)
    background: Rectangle {
        radius: 6
        color: button.hovered || menu.visible ? Qt.rgba(1, 1, 1, 0.12) : "transparent"
    }
    contentItem: Item {
        Row {
            anchors.centerIn: parent
            spacing: 3
            Text {
                id: label
                anchors.verticalCenter: parent.verticalCenter
                text: shell.framingMenu.title
                color: Qt.rgba(1, 1, 1, 0.8)
                font.pixelSize: 12
            }
            Icon {
                id: chevron
                anchors.verticalCenter: parent.verticalCenter
                width: 11
                height: 11
                name: "chevron.down"
                color: Qt.rgba(1, 1, 1, 0.7)
                weight: 2
            }
        }
    }

    DarkMenu {
        id: menu
        objectName: "framingMenu"
        implicitWidth: 260
        Instantiator {
            model: shell.framingMenu.items
            delegate: DarkMenuItem {
                required property var modelData
                required property int index
                text: modelData.title
                divider: modelData.divider
                shortcutText: modelData.shortcutText
                onTriggered: shell.framingMenu.trigger(index)
            }
            onObjectAdded: (index, object) => menu.insertItem(index, object)
            onObjectRemoved: (index, object) => menu.removeItem(object)
        }
    }
}
