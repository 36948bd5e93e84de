// The main window's root: the stage, the dashed overlay while files are dragged over the
// window, the drop of LUT files, and the shortcuts of the capture buttons, the side panel and
// the menu "encuadre".
import QtQuick
import QtQml.Models
import Tavelin

Item {
    id: root
    objectName: "root"

    Stage {
        id: stage
        anchors.fill: parent
        live: true
    }

    DropOverlay {
        anchors.fill: parent
        visible: shell.stage.dropping
    }

    DropArea {
        objectName: "lutDrop"
        keys: ["text/uri-list"]  // plain text passes on to the layer rows
        anchors.fill: parent
        onEntered: (drag) => shell.stage.setDropping(drag.hasUrls)
        onExited: shell.stage.setDropping(false)
        onDropped: (drop) => {
            if (shell.stage.handleDrop(drop.urls))
                drop.acceptProposedAction()
            else
                drop.accepted = false
        }
    }

    Shortcut {
        objectName: "photoShortcut"
        sequence: shell.capture.photoShortcut
        enabled: shell.capture.photoEnabled
        onActivated: shell.capture.takePhoto()
    }
    Shortcut {
        objectName: "recordShortcut"
        sequence: shell.capture.recordShortcut
        onActivated: shell.capture.toggleRecording()
    }
    Shortcut {
        objectName: "settingsShortcut"
        sequence: shell.stage.settingsShortcut
        onActivated: shell.stage.toggleSettingsPanel()
    }
    // The menu's shortcuts serve every window of the app.
    Instantiator {
        model: shell.framingMenu.items
        delegate: Shortcut {
            required property var modelData
            required property int index
            sequence: modelData.shortcut
            enabled: modelData.shortcut !== ""
            context: Qt.ApplicationShortcut
            onActivated: shell.framingMenu.trigger(index)
        }
    }
}
