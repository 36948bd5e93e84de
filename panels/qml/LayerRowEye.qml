// The visibility symbol of a layer row: an open eye, or the eye struck through while hidden.
import QtQuick

Canvas {
    id: eye
    property bool open: true
    property color color: "white"
    property real size: 12
    onOpenChanged: requestPaint()
    onColorChanged: requestPaint()
    onSizeChanged: requestPaint()
    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const w = size * 1.25, h = size * 0.8
        const cx = width / 2, cy = height / 2
        ctx.strokeStyle = color
        ctx.fillStyle = color
        ctx.lineWidth = 1.1
        ctx.beginPath()
        ctx.moveTo(cx - w / 2, cy)
        ctx.quadraticCurveTo(cx, cy - h, cx + w / 2, cy)
        ctx.quadraticCurveTo(cx, cy + h, cx - w / 2, cy)
        ctx.closePath()
        ctx.stroke()
        ctx.beginPath()
        ctx.arc(cx, cy, size * 0.17, 0, 2 * Math.PI)
        ctx.fill()
        if (!open) {
            ctx.beginPath()
            ctx.moveTo(cx - w * 0.42, cy - h * 0.62)
            ctx.lineTo(cx + w * 0.42, cy + h * 0.62)
            ctx.stroke()
        }
    }
}
