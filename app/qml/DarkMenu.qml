// A pop-up menu in the window's dark style.
import QtQuick
import QtQuick.Controls

Menu {
    id: menu
    padding: 5
    implicitWidth: 240
    background: Rectangle {
        implicitWidth: 240
        color: "#f0232325"
        radius: 8
        border.width: 0.5
        border.color: Qt.rgba(1, 1, 1, 0.16)
    }
    delegate: DarkMenuItem {}
}
