// One entry of a look tile's menu: its symbol and title, in red when it destroys something.
import QtQuick
import QtQuick.Controls
import Tavelin

MenuItem {
    id: item
    property string iconName: ""
    property bool destructive: false
    readonly property color tint: destructive ? Colors.accentRed : "white"
    height: 26
    leftPadding: 30
    rightPadding: 12
    font.pixelSize: 13

    contentItem: Text {
        text: item.text
        color: item.tint
        font: item.font
        verticalAlignment: Text.AlignVCenter
    }
    indicator: Icon {
        x: 9
        y: (item.height - height) / 2
        width: 14
        height: 14
        name: item.iconName
        color: item.tint
        weight: 1.5
    }
    arrow: null
    background: Rectangle {
        radius: 5
        visible: item.highlighted
        color: item.destructive ? Qt.rgba(1, 0.27, 0.23, 0.25) : Qt.rgba(0.25, 0.45, 0.95, 0.85)
    }
}
