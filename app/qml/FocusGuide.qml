// The focus guide over the whole stage: it springs in when the aimed layer changes and fades
// out 1.4 s after the last change; it never takes the pointer.
import QtQuick
import Tavelin

FocusGuideView {
    id: guide
    objectName: "focusGuide"
    host: shell

    readonly property bool visibleGuide: shown || hold
    // The spring carries the guide in; the fade out is an ease-in of its own.
    property real fade: 0
    readonly property real level: hold ? 1 : (shown ? appear.value : fade)

    opacity: level
    scale: 0.97 + 0.03 * level
    visible: hasLayer && level > 0.001

    Spring {
        id: appear
        response: 0.3
        dampingFraction: 0.85
    }
    NumberAnimation {
        id: fadeOut
        target: guide
        property: "fade"
        to: 0
        duration: 600
        easing.type: Easing.InQuad
    }
    onShownChanged: {
        if (shown) {
            fadeOut.stop()
            appear.value = fade
            appear.target = 1
        } else {
            fade = appear.value
            appear.target = 0
            appear.value = 0
            fadeOut.start()
        }
    }
    Component.onCompleted: if (shown) appear.target = 1
}
