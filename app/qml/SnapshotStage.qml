// The stage as the snapshot mode renders it: not live, showing the studio's still, its side panel
// open or closed for good, 1400 × 860 points.
import QtQuick
import Tavelin

Stage {
    width: 1400
    height: 860
    live: false
}
