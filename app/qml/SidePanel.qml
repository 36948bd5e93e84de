// The side panel, 340 wide at the trailing edge: the slot of the control panel, a hairline, the
// source row and the slot of the virtual camera row. Its backdrop is the trailing band the
// renderer draws into the picture; it has no background of its own.
import QtQuick
import Tavelin

Item {
    id: panel
    // False in a still: the control panel stands unscrolled and unmasked on the tab `group`.
    property bool live: true
    property string group: "luz"

    Column {
        anchors.fill: parent
        spacing: 0

        Item { width: parent.width; height: 32 }

        // The control panel's tabs and sections fill the rest of the height.
        Item {
            objectName: "controlsPanelSlot"
            width: parent.width
            height: panel.height - 32 - hairline.height - sourceRow.height - vcamSlot.height - 6
            clip: true
            // Given before the panel completes, so a still's tab is drawn without a transition.
            Loader {
                anchors.fill: parent
                Component.onCompleted: setSource("qrc:/panels/ControlsPanel.qml", panel.live
                                                 ? { scrolls: true }
                                                 : { scrolls: false, group: panels.groupOf(panel.group) })
            }
        }

        Item {
            id: hairline
            width: parent.width
            height: 0.5
            Rectangle {
                anchors.fill: parent
                anchors.leftMargin: 20
                anchors.rightMargin: 20
                color: Colors.hairline
            }
        }

        SourceRow {
            id: sourceRow
            width: parent.width
        }

        // The virtual camera's state, switch and action, when the app has a client.
        Item {
            id: vcamSlot
            objectName: "virtualCameraRowSlot"
            width: parent.width
            height: vcamLoader.item ? vcamLoader.item.implicitHeight : 0
            Loader {
                id: vcamLoader
                width: parent.width
                active: shell.virtualCameraRow !== null
                sourceComponent: VirtualCameraRow {
                    width: vcamSlot.width
                    model: shell.virtualCameraRow
                }
            }
        }
    }
}
