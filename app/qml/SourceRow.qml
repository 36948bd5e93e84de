// Which picture source is in use, the menu that switches it, and the clean output button.
import QtQuick
import QtQuick.Controls
import QtQml.Models
import Tavelin

Item {
    id: row
    objectName: "sourceRow"
    height: 12 + 26

    Icon {
        id: sourceIcon
        objectName: "sourceIcon"
        x: 20
        y: 12 + (26 - height) / 2
        width: 20
        height: 15
        name: shell.sourceRow.sourceIcon
        color: "white"
        weight: 1.4
    }

    AbstractButton {
        id: sourceMenuButton
        objectName: "sourceMenuButton"
        anchors.left: sourceIcon.right
        anchors.leftMargin: 10
        anchors.right: cleanButton.left
        anchors.rightMargin: 10
        y: 12
        height: 26
        focusPolicy: Qt.NoFocus
        Accessible.name: shell.sourceRow.sourceName
        onClicked: sourceMenu.popup(sourceMenuButton, 0, sourceMenuButton.height)
        HelpToolTip { text: shell.sourceRow.sourceHelp; visible: sourceMenuButton.hovered && !sourceMenu.visible }
        contentItem: Text {
            objectName: "sourceName"
            text: shell.sourceRow.sourceName
            color: "white"
            font.pixelSize: 13
            font.weight: Font.Light
            elide: Text.ElideRight
            maximumLineCount: 1
            verticalAlignment: Text.AlignVCenter
        }
        background: null

        DarkMenu {
            id: sourceMenu
            objectName: "sourceMenu"
            Instantiator {
                model: shell.sourceRow.menu
                delegate: DarkMenuItem {
                    required property var modelData
                    required property int index
                    text: modelData.title
                    divider: modelData.divider
                    checkmark: modelData.checked
                    onTriggered: shell.sourceRow.trigger(index)
                }
                onObjectAdded: (index, object) => sourceMenu.insertItem(index, object)
                onObjectRemoved: (index, object) => sourceMenu.removeItem(object)
            }
        }
    }

    AbstractButton {
        id: cleanButton
        objectName: "cleanOutputButton"
        anchors.right: parent.right
        anchors.rightMargin: 20
        y: 12
        width: 26
        height: 26
        focusPolicy: Qt.NoFocus
        Accessible.name: shell.sourceRow.cleanOutputHelp
        onClicked: shell.sourceRow.openCleanOutput()
        HelpToolTip { text: shell.sourceRow.cleanOutputHelp; visible: cleanButton.hovered }
        background: null
        contentItem: Item {
            Icon {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                name: "rectangle.on.rectangle"
                color: cleanButton.hovered ? "white" : Colors.dimText
                weight: 1.4
            }
        }
    }
}
