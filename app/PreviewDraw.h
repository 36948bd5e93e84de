// One frame of the preview, as its loop draws it: the rendered picture scaled to cover the view
// and centred, the chrome bands laid over it on the main preview, rendered into the view-sized
// BGRA picture that goes to the screen.
#pragma once

#include <QImage>

#include "platform/gfx/Image.h"
#include "render/Chrome.h"

namespace tavelin::app {

// The picture scaled uniformly to cover w × h, centred and cropped to (0, 0, w, h); unchanged
// when it has no positive size.
gfx::Image filledToSize(const gfx::Image& picture, double w, double h);

// Draws `rendered` into `target` (premultiplied BGRA of the view's pixel size); `pointsHeight`
// is the view's height in points (the chrome is measured in points). No chrome: the bare
// picture, as the clean output shows it. False when the render failed.
bool drawPreviewFrame(const gfx::Image& rendered, QImage& target, double pointsHeight, const Chrome* chrome);

}  // namespace tavelin::app
