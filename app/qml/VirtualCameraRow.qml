// The virtual camera's row at the foot of the side panel: its symbol and title, the state text
// in the colour the row's model gives, the capsule switch, and the one button that resolves a
// state that needs the user.
import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import Tavelin

Item {
    id: row
    objectName: "virtualCameraRow"
    required property var model
    implicitHeight: 14 + column.height + 14

    HoverHandler { id: rowHover }
    HelpToolTip { text: row.model.help; visible: rowHover.hovered && !toggle.hovered && !action.hovered }

    Column {
        id: column
        x: 20
        y: 14
        width: row.width - 40
        spacing: 8

        Item {
            width: parent.width
            height: Math.max(texts.height, toggle.height)

            Icon {
                id: symbol
                width: 20
                height: 15
                anchors.verticalCenter: parent.verticalCenter
                name: row.model.symbol
                color: "white"
                weight: 1.4
            }
            Column {
                id: texts
                anchors.left: symbol.right
                anchors.leftMargin: 10
                anchors.right: toggle.left
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Text {
                    text: row.model.title
                    color: "white"
                    font.pixelSize: 13
                    font.weight: Font.Light
                }
                Text {
                    objectName: "virtualCameraState"
                    width: parent.width
                    text: row.model.stateText
                    color: row.model.stateColor
                    font.pixelSize: 11
                    font.weight: Font.Light
                    wrapMode: Text.Wrap
                }
            }

            // The capsule switch: the knob springs to the trailing end when on.
            AbstractButton {
                id: toggle
                objectName: "virtualCameraSwitch"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 34
                height: 20
                enabled: row.model.switchEnabled
                opacity: row.model.switchOpacity
                focusPolicy: Qt.NoFocus
                Accessible.name: row.model.accessibilityLabel
                Accessible.description: row.model.accessibilityValue
                onClicked: row.model.toggleEnabled()
                Spring {
                    id: knobMotion
                    response: 0.18
                    dampingFraction: 0.85
                    target: row.model.switchOn ? 1 : 0
                    Component.onCompleted: value = target
                }
                background: Rectangle {
                    radius: height / 2
                    color: row.model.trackColor
                }
                contentItem: Item {
                    Rectangle {
                        id: knob
                        x: 2 + (toggle.width - 20) * knobMotion.value
                        y: 2
                        width: 16
                        height: 16
                        radius: 8
                        color: "white"
                        layer.enabled: true
                        layer.effect: DropShadow {
                            radius: 1
                            samples: 3
                            verticalOffset: 0.5
                            color: Qt.rgba(0, 0, 0, 0.33)
                        }
                    }
                }
            }
        }

        AbstractButton {
            id: action
            objectName: "virtualCameraAction"
            visible: row.model.actionTitle !== ""
            x: 30
            focusPolicy: Qt.NoFocus
            leftPadding: 12
            rightPadding: 12
            topPadding: 6
            bottomPadding: 6
            onClicked: row.model.runAction()
            contentItem: Text {
                text: row.model.actionTitle
                color: "white"
                font.pixelSize: 12
                font.weight: Font.Medium
            }
            background: Rectangle {
                radius: height / 2
                color: action.pressed ? Qt.rgba(1, 1, 1, 0.18) : Qt.rgba(1, 1, 1, 0.1)
            }
        }
    }
}
