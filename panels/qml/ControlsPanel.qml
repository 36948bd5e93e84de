// The side panel's control panel: one tab per group with the look actions beside them, a
// hairline, and the selected tab's content fading in at its top and out at its foot; it owns the
// two rename alerts and the LUT file dialog.
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Qt5Compat.GraphicalEffects
import Tavelin
import "qrc:/qml" as ShellViews  // the shell's help text style

Item {
    id: root
    objectName: "controlsPanel"
    property bool scrolls: true
    // The selected tab (a ParamGroup): the model's, unless a still sets its own.
    property int group: panels.group
    property real bottomInset: 24
    property string renamingLUT: ""
    property string newName: ""  // the text both rename alerts start from

    Row {
        id: header
        x: 14
        y: 14
        width: root.width - 14 - 20
        spacing: 4
        Repeater {
            model: panels.tabs
            AbstractButton {
                id: tab
                required property var modelData
                readonly property bool selected: root.group === modelData.group
                objectName: "tab." + modelData.name
                width: 32
                height: 22 + 7 + 1
                focusPolicy: Qt.NoFocus
                Accessible.name: modelData.name
                ShellViews.HelpToolTip { text: tab.modelData.name; visible: tab.hovered }
                onClicked: panels.selectTab(modelData.group)
                background: Item {}
                contentItem: Column {
                    spacing: 7
                    Symbol {
                        width: 32
                        height: 22
                        name: tab.modelData.symbol
                        size: 14
                        light: !tab.selected
                        color: tab.selected ? "white" : Colors.dimText
                        Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutQuad } }
                    }
                    Rectangle {
                        x: 8
                        width: 16
                        height: 1
                        color: "white"
                        opacity: tab.selected ? 1 : 0
                        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
                    }
                }
            }
        }
    }
    Row {
        id: actions
        objectName: "lookActions"
        anchors.right: parent.right
        anchors.rightMargin: 20
        y: 14 + 4
        spacing: 14
        Repeater {
            model: panels.lookActions
            AbstractButton {
                id: action
                required property var modelData
                objectName: "lookAction." + modelData.key
                width: 20
                height: 22
                focusPolicy: Qt.NoFocus
                Accessible.name: modelData.help
                ShellViews.HelpToolTip { text: action.modelData.help; visible: action.hovered }
                onClicked: {
                    if (modelData.key === "rename") {
                        root.newName = panels.lookName()
                        lookRename.open()
                    } else {
                        panels.runLookAction(modelData.key)
                    }
                }
                background: Item {}
                contentItem: Symbol { name: parent.modelData.symbol; size: 13; color: Colors.dimText }
            }
        }
    }
    Rectangle {
        id: hairline
        x: 20
        y: header.y + header.height + 8
        width: root.width - 40
        height: 0.5
        color: Colors.hairline
    }

    Item {
        id: area
        anchors.top: hairline.bottom
        anchors.bottom: parent.bottom
        width: root.width
        layer.enabled: root.scrolls
        layer.effect: OpacityMask { maskSource: fade }

        Flickable {
            id: flick
            objectName: "tabContent"
            anchors.fill: parent
            interactive: root.scrolls
            clip: true
            contentWidth: width
            contentHeight: content.item ? content.item.height + root.bottomInset : 0
            boundsBehavior: Flickable.StopAtBounds
            Loader {
                id: content
                width: flick.width
                sourceComponent: root.group <= 2 ? rowsTab : root.group === 3 ? lutTab
                               : root.group === 4 ? layersTab : root.group === 5 ? framingTab : emptyTab
                onLoaded: flick.contentY = 0
            }
        }
    }
    // The content's mask: fade in over the top 10 points, out over the bottom 48.
    Item {
        id: fade
        visible: false
        width: area.width
        height: area.height
        Column {
            anchors.fill: parent
            Rectangle { width: parent.width; height: 10; gradient: Gradient { GradientStop { position: 0; color: "transparent" } GradientStop { position: 1; color: "black" } } }
            Rectangle { width: parent.width; height: Math.max(0, parent.height - 58); color: "black" }
            Rectangle { width: parent.width; height: 48; gradient: Gradient { GradientStop { position: 0; color: "black" } GradientStop { position: 1; color: "transparent" } } }
        }
    }

    Component {
        id: rowsTab
        Column {
            objectName: "paramRows"
            topPadding: 12
            bottomPadding: 12
            spacing: 4
            Repeater {
                model: panels.paramsOf(root.group)
                ParamRow {
                    required property var modelData
                    x: 20
                    width: root.width - 40
                    spec: modelData
                }
            }
        }
    }
    Component {
        id: lutTab
        Item {
            height: lut.height + 6
            // Once each time the tab appears, the chosen LUT's row is scrolled to the middle.
            Component.onCompleted: if (root.scrolls && panels.currentLUT !== "") Qt.callLater(centreChosen)
            function centreChosen() {
                const row = lut.rowOf(panels.currentLUT)
                if (!row)
                    return
                const y = row.mapToItem(flick.contentItem, 0, 0).y + row.height / 2 - flick.height / 2
                flick.contentY = Math.max(0, Math.min(y, flick.contentHeight - flick.height))
            }
            LutSection {
                id: lut
                x: 20
                y: 6
                width: root.width - 40
                withMenus: root.scrolls
                onImportRequested: fileDialog.open()
                onRenameRequested: (name) => {
                    root.renamingLUT = name
                    root.newName = name
                    lutRename.open()
                }
            }
        }
    }
    Component {
        id: layersTab
        LayersPanel { width: root.width }
    }
    Component {
        id: framingTab
        Item {
            height: framing.height
            FramingPanel { id: framing; x: 20; width: root.width - 40 }
        }
    }
    Component {
        id: emptyTab
        Item { height: 1 }
    }

    // Both rename alerts share the name field's text.
    component RenameDialog: Dialog {
        id: dialog
        property alias field: field
        anchors.centerIn: Overlay.overlay
        modal: true
        standardButtons: Dialog.Save | Dialog.Cancel
        Component.onCompleted: {
            standardButton(Dialog.Save).text = "guardar"
            standardButton(Dialog.Save).objectName = "renameSave"
            standardButton(Dialog.Cancel).text = "cancelar"
            standardButton(Dialog.Cancel).objectName = "renameCancel"
        }
        TextField { id: field; objectName: "renameField"; width: 220; placeholderText: "nombre"; onAccepted: dialog.accept() }
    }
    RenameDialog {
        id: lookRename
        objectName: "lookRename"
        title: "renombrar look"
        onAboutToShow: field.text = root.newName
        onAccepted: panels.commitLookRename(field.text)
    }
    RenameDialog {
        id: lutRename
        objectName: "lutRename"
        title: "renombrar lut"
        onAboutToShow: field.text = root.newName
        onAccepted: panels.commitLUTRename(root.renamingLUT, field.text)
        onClosed: root.renamingLUT = ""
    }
    FileDialog {
        id: fileDialog
        objectName: "lutFileDialog"
        fileMode: FileDialog.OpenFiles
        nameFilters: ["LUT (*.cube *.zip)", "todos (*)"]
        onAccepted: panels.importLUTs(selectedFiles)
    }
}
