// The controls over the picture, top to bottom: the status area (source label, record timer),
// the toast, the slot of the framing hint, and the bottom block with the slot of the look
// strip and the capture buttons. The bottom block is as tall as its content (strip 86, spacing
// 14, buttons 46, padding 16), which is also the stage inset the renderer keeps free.
import QtQuick
import Tavelin

Item {
    id: column
    objectName: "overlayColumn"
    // False in a still: the strip lies unscrolled from the left.
    property bool live: true

    Column {
        id: top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top

        Item {
            id: statusArea
            objectName: "statusArea"
            width: parent.width
            height: 12 + Math.max(44, Math.max(sourceLabel.height, recTimer.visible ? recTimer.height : 0))

            SourceLabel {
                id: sourceLabel
                x: 80
                y: 12
            }
            RecTimer {
                id: recTimer
                anchors.horizontalCenter: parent.horizontalCenter
                y: 12
            }
        }

        Item {
            width: parent.width
            height: toast.visible ? toast.height + 4 : 0
            Toast {
                id: toast
                y: 4
                anchors.horizontalCenter: parent.horizontalCenter
            }
        }

        Item {
            width: parent.width
            height: hintSlot.childrenRect.height > 0 ? hintSlot.childrenRect.height + 4 : 0
            // The framing hint shows here, centred, 28 high.
            Item {
                id: hintSlot
                objectName: "framingHintSlot"
                y: 4
                width: parent.width
                height: 28
                Loader { anchors.horizontalCenter: parent.horizontalCenter; source: "qrc:/panels/FramingHint.qml" }
            }
        }
    }

    Column {
        id: bottomBlock
        objectName: "bottomBlock"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        spacing: 14

        // The look strip: tiles of 52 with their names, 86 high, across the column.
        Item {
            objectName: "presetStripSlot"
            width: parent.width
            height: 86
            PresetStrip { anchors.fill: parent; size: 52; scrolls: column.live }
        }

        CaptureButtons {
            objectName: "captureButtons"
            anchors.horizontalCenter: parent.horizontalCenter
            size: 46
        }
    }
}
