// A round colour swatch: a click opens the colour panel, and the colour chosen there is `picked`.
// In a snapshot run it is only the swatch.
import QtQuick
import QtQuick.Dialogs
import Tavelin
import "qrc:/qml" as ShellViews  // the shell's help text style

Item {
    id: well
    property color color: "black"
    property string label
    property real dot: 18
    signal picked(color color)
    width: 24
    height: 24
    Accessible.role: Accessible.Button
    Accessible.name: label

    Rectangle {
        objectName: "swatch"
        anchors.centerIn: parent
        width: well.dot
        height: well.dot
        radius: width / 2
        color: well.color
        antialiasing: true
    }
    Rectangle {  // the outline, drawn inside the dot
        anchors.centerIn: parent
        width: well.dot
        height: well.dot
        radius: width / 2
        color: "transparent"
        border.width: 1
        border.color: Colors.hairline
        antialiasing: true
    }
    MouseArea {
        objectName: "picker"
        anchors.fill: parent
        enabled: !controls.snapshotRun
        visible: enabled
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            panel.selectedColor = well.color
            panel.open()
        }
        ShellViews.HelpToolTip { text: well.label; visible: parent.containsMouse }
    }
    ColorDialog {
        id: panel
        objectName: "colorPanel"
        title: well.label
        onAccepted: well.picked(selectedColor)
    }
}
