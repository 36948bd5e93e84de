// The preview loop's picture as the preview renderer's drawable: one frame drawn into the
// view-sized QImage the loop hands out, shown by the loop only when the renderer presented it.
#pragma once

#include <QImage>

#include "render/Drawable.h"

namespace tavelin::app {

class ImageDrawable final : public Drawable {
 public:
  // `target`: premultiplied BGRA of the view's pixel size; the view is pointsHeight points high.
  ImageDrawable(QImage& target, double pointsHeight) : target_(target), pointsHeight_(pointsHeight) {}

  DrawableSize size() const override { return {target_.width(), target_.height(), pointsHeight_}; }
  std::optional<gfx::BitmapView> acquire() override;
  void present() override { presented_ = true; }
  void discard() override { presented_ = false; }
  bool presented() const { return presented_; }

 private:
  QImage& target_;
  double pointsHeight_;
  bool presented_ = false;
};

}  // namespace tavelin::app
