// The preview loop's picture as a drawable.
#include "app/ImageDrawable.h"

namespace tavelin::app {

std::optional<gfx::BitmapView> ImageDrawable::acquire() {
  if (target_.isNull() || target_.format() != QImage::Format_ARGB32_Premultiplied) return std::nullopt;
  return gfx::BitmapView{target_.bits(), target_.width(), target_.height(), ptrdiff_t(target_.bytesPerLine()),
                         gfx::PixelFormat::BGRA8, true};
}

}  // namespace tavelin::app
