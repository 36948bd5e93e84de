// The clean output window: the rendered picture alone, for screen sharing in a call. A double
// click toggles full screen.
import QtQuick
import QtQuick.Window
import Tavelin

Window {
    id: window
    objectName: "cleanWindow"
    title: "Tavelin · salida limpia"
    width: 1280
    height: 720
    color: "black"

    PreviewView {
        objectName: "cleanPreview"
        anchors.fill: parent
        host: shell
        recordsHere: false
    }
    MouseArea {
        objectName: "cleanDoubleClick"
        anchors.fill: parent
        onDoubleClicked: shell.toggleFullScreen(window)
    }
}
