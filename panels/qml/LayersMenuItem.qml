// One entry of a layers menu: a symbol and a title; a section header or a divider by `type`; a
// submenu's arrow when it opens one.
import QtQuick
import QtQuick.Controls
import Tavelin

MenuItem {
    id: item
    property string type: "item"  // "item", "header" or "divider"
    property string symbol: subMenu && subMenu.symbol !== undefined ? subMenu.symbol : ""
    readonly property bool plain: type === "item"
    enabled: plain
    height: type === "divider" ? 9 : type === "header" ? 24 : 26
    leftPadding: 8
    rightPadding: 10
    font.pixelSize: type === "header" ? 11 : 13

    contentItem: Item {
        visible: item.type !== "divider"
        Symbol {
            id: glyph
            visible: item.symbol !== ""
            width: 20
            anchors.verticalCenter: parent.verticalCenter
            name: item.symbol
            size: 12
            color: "white"
        }
        Text {
            anchors.left: parent.left
            anchors.leftMargin: item.symbol !== "" ? 28 : (item.plain ? 28 : 2)
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.verticalCenterOffset: item.type === "header" ? 2 : 0
            text: item.text
            elide: Text.ElideRight
            color: item.plain ? "white" : Colors.dimText
            font: item.font
        }
    }
    indicator: null
    arrow: Text {
        x: item.width - width - 8
        y: (item.height - height) / 2
        visible: item.subMenu !== null
        text: "\u203A"
        color: Colors.dimText
        font.pixelSize: 15
    }
    background: Item {
        Rectangle {
            anchors.fill: parent
            visible: item.plain && item.highlighted
            radius: 5
            color: Qt.rgba(0.25, 0.45, 0.95, 0.85)
        }
        Rectangle {
            visible: item.type === "divider"
            anchors.verticalCenter: parent.verticalCenter
            x: 8
            width: parent.width - 16
            height: 1
            color: Qt.rgba(1, 1, 1, 0.12)
        }
    }
}
