// The toolbar at the top right: the slot of the framing chip and the settings button.
import QtQuick
import QtQuick.Controls
import Tavelin

Row {
    id: toolbar
    objectName: "toolbar"
    spacing: 10
    layoutDirection: Qt.RightToLeft

    AbstractButton {
        id: settings
        objectName: "settingsButton"
        width: 30
        height: 26
        y: 10
        focusPolicy: Qt.NoFocus
        Accessible.name: shell.stage.settingsAccessibleName
        onClicked: shell.stage.toggleSettingsPanel()
        HelpToolTip { text: shell.stage.settingsHelp; visible: settings.hovered }
        background: Item {}
        contentItem: Icon {
            name: "sidebar.right"
            color: shell.stage.panelOpen ? "white" : Qt.rgba(1, 1, 1, 0.8)
            weight: 1.3
            width: 18
            height: 18
        }
    }

    FramingMenuButton {
        y: 11
    }

    // The framing chip: the framing's summary while it is not the identity, 26 high.
    Item {
        objectName: "framingChipSlot"
        y: 10
        width: chipLoader.item && chipLoader.item.visible ? chipLoader.item.width : 0
        height: 26
        Loader { id: chipLoader; source: "qrc:/panels/FramingChip.qml" }
    }
}
