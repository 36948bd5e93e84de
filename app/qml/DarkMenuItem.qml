// One entry of a dark menu: its title, an optional check mark and shortcut text; a divider
// when `divider` is set.
import QtQuick
import QtQuick.Controls
import Tavelin

MenuItem {
    id: item
    property bool divider: false
    property bool checkmark: false
    property string shortcutText: ""
    enabled: !divider
    height: divider ? 9 : 26
    leftPadding: 26
    rightPadding: 12
    font.pixelSize: 13

    contentItem: Item {
        visible: !item.divider
        Text {
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            text: item.text
            color: "white"
            font: item.font
        }
        Text {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: item.shortcutText
            color: Qt.rgba(1, 1, 1, 0.5)
            font: item.font
        }
    }
    indicator: Icon {
        x: 8
        y: (item.height - height) / 2
        width: 13
        height: 13
        visible: item.checkmark && !item.divider
        name: "checkmark"
        color: "white"
        weight: 2
    }
    arrow: null
    background: Item {
        Rectangle {
            anchors.fill: parent
            anchors.leftMargin: 0
            visible: !item.divider && item.highlighted
            radius: 5
            color: Qt.rgba(0.25, 0.45, 0.95, 0.85)
        }
        Rectangle {
            visible: item.divider
            anchors.verticalCenter: parent.verticalCenter
            x: 8
            width: parent.width - 16
            height: 1
            color: Qt.rgba(1, 1, 1, 0.12)
        }
    }
}
