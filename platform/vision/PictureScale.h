// Scaling a BGRA picture down by area averaging, for the detection pictures, and the check every
// reader of such a picture makes first.
#pragma once

#include "platform/gfx/Image.h"

namespace tavelin::vision {

// Pixels there, BGRA8, a positive size and rows long enough for it.
inline bool usableBGRA(const gfx::BitmapView& v) {
  return v.data && v.width > 0 && v.height > 0 && v.format == gfx::PixelFormat::BGRA8 && v.rowBytes >= ptrdiff_t(v.width) * 4;
}

// `from` averaged down into the whole of `to` (both BGRA8, row 0 at the top); false when either
// is unusable or `to` is larger than `from`.
bool scaleDown(const gfx::BitmapView& from, const gfx::BitmapView& to);

}  // namespace tavelin::vision
