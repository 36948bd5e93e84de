// One preview frame.
#include "app/PreviewDraw.h"

#include <algorithm>

#include "platform/gfx/Context.h"

namespace tavelin::app {

// Scales a rendered picture to cover the target, lays the chrome over it when there is one, and
// renders the result straight into the target's own memory. The chrome comes after the scaling, so
// its bands are measured on the view and not on the source.
gfx::Image filledToSize(const gfx::Image& picture, double w, double h) {
  const gfx::Rect e = picture.extent();
  if (!(e.width > 0) || !(e.height > 0) || e.isInfinite()) return picture;
  // A 400 × 200 picture in a 200 × 200 view gets f = max(0.5, 1) = 1 and is then moved left by
  // 100.
  const double f = std::max(w / e.width, h / e.height);
  const gfx::Affine place = gfx::Affine::translation(-e.x, -e.y)
                                .then(gfx::Affine::scale(f, f))
                                .then(gfx::Affine::translation((w - e.width * f) / 2, (h - e.height * f) / 2));
  return picture.transformed(place).cropped({0, 0, w, h});
}

bool drawPreviewFrame(const gfx::Image& rendered, QImage& target, double pointsHeight, const Chrome* chrome) {
  const double w = target.width(), h = target.height();
  gfx::Image picture = filledToSize(rendered, w, h);
  if (chrome && pointsHeight > 0) picture = applyChrome(picture, *chrome, gfx::Rect{0, 0, w, h}, h / pointsHeight);
  const gfx::BitmapView view{target.bits(), target.width(), target.height(), int(target.bytesPerLine()),
                             gfx::PixelFormat::BGRA8, true};
  return gfx::Context::shared().render(picture, {0, 0, w, h}, view);
}

}  // namespace tavelin::app
