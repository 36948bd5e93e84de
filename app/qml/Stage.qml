// The stage: the live picture filling the window, the slot of the focus guide, the overlay
// column, the side panel and the toolbar, back to front. It tells the renderer where the dark
// bands behind the controls lie (the chrome), so the picture carries their backdrop.
import QtQuick
import Tavelin

Item {
    id: stage
    objectName: "stage"

    // False when the snapshot mode renders the stage as a still; the chrome is then its own.
    property bool live: true
    // The side panel's state: the setting in the window, fixed for a still.
    property bool panelOpen: shell.stage.panelOpen
    // The panel's tab when no panel request names one (a ParamGroup raw value).
    property string group: "luz"
    readonly property real panelWidth: shell.stage.panelWidth

    onWidthChanged: shell.stage.updateChrome(live)
    onHeightChanged: shell.stage.updateChrome(live)
    Component.onCompleted: shell.stage.updateChrome(live)
    Connections {
        target: shell.stage
        function onPanelOpenChanged() { shell.stage.updateChrome(stage.live) }
    }

    Spring {
        id: panelMotion
        kind: Spring.Panel
        target: stage.panelOpen ? 1 : 0
        Component.onCompleted: value = target
    }

    Rectangle {
        anchors.fill: parent
        color: "black"
    }

    PreviewView {
        id: preview
        objectName: "preview"
        anchors.fill: parent
        visible: stage.live
        // A still draws no live picture: without a host the item runs no frame loop.
        host: stage.live ? shell : null
        recordsHere: stage.live
        opacity: shell.stage.launched ? 1 : 0
        scale: shell.stage.launched ? 1 : 1.03
        // Once, when the window first shows: 0.2 s later, 0.8 s ease-out.
        Behavior on opacity {
            SequentialAnimation {
                PauseAnimation { duration: 200 }
                NumberAnimation { duration: 800; easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
            }
        }
        Behavior on scale {
            SequentialAnimation {
                PauseAnimation { duration: 200 }
                NumberAnimation { duration: 800; easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
            }
        }
        Component.onCompleted: shell.stage.fadeIn()
    }

    // A stage that is not live shows the snapshot's still, at twice its size, over everything.
    StillView {
        objectName: "still"
        anchors.fill: parent
        visible: !stage.live
        host: shell
    }

    // The focus guide and the light gizmo draw here, over the whole picture.
    Item {
        objectName: "focusGuideSlot"
        anchors.fill: parent
        FocusGuide { anchors.fill: parent }
    }

    OverlayColumn {
        anchors.fill: parent
        live: stage.live
        anchors.rightMargin: stage.panelWidth * panelMotion.value
    }

    SidePanel {
        objectName: "sidePanel"
        live: stage.live
        group: stage.group
        width: stage.panelWidth
        height: parent.height
        x: parent.width - stage.panelWidth * panelMotion.value
        opacity: Math.min(1, Math.max(0, panelMotion.value))
        visible: panelMotion.value > 0.001
    }

    Toolbar {
        anchors.top: parent.top
        anchors.topMargin: 2
        anchors.right: parent.right
        anchors.rightMargin: 12
    }
}
