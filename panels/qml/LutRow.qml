// One row of the LUT list: the shown name, a check mark while chosen, a hairline below.
import QtQuick
import QtQuick.Controls
import Tavelin

AbstractButton {
    id: row
    property string name      // "" is the row for no LUT
    property string shown
    property bool chosen
    property bool hasMenu: false
    signal menuRequested(real x, real y)
    objectName: "lutRow." + (name === "" ? "\u00B7ninguno" : name)
    height: 38.5
    focusPolicy: Qt.NoFocus
    background: Item {}
    contentItem: Item {
        Text {
            anchors.verticalCenter: parent.verticalCenter
            anchors.verticalCenterOffset: -0.25
            text: row.shown
            color: row.chosen ? "white" : Colors.dimText
            font.pixelSize: 13
            font.weight: row.chosen ? Font.Medium : Font.Light
            elide: Text.ElideRight
            width: parent.width - 20
        }
        Symbol {
            visible: row.chosen
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.verticalCenterOffset: -0.25
            name: "checkmark"
            size: 11
            light: false
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 0.5
            color: Colors.hairline
        }
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        enabled: row.hasMenu
        onTapped: (point) => row.menuRequested(point.position.x, point.position.y)
    }
}
