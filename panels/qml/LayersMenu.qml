// A pop-up menu of the layers panel in the window's dark style; its entries are LayersMenuItem.
import QtQuick
import QtQuick.Controls

Menu {
    id: menu
    property string symbol: ""  // shown beside the title when this is a submenu
    padding: 5
    implicitWidth: 220
    background: Rectangle {
        implicitWidth: 220
        color: "#f0232325"
        radius: 8
        border.width: 0.5
        border.color: Qt.rgba(1, 1, 1, 0.16)
    }
    delegate: LayersMenuItem {}
}
