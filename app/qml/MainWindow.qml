// The main window: the stage over the live picture, the LUT drop, and the window's shortcuts.
import QtQuick
import QtQuick.Window
import Tavelin

Window {
    id: window
    objectName: "mainWindow"
    title: "Tavelin"
    width: 1300
    height: 820
    minimumWidth: 820
    minimumHeight: 540
    color: "black"

    Root {
        anchors.fill: parent
    }
}
