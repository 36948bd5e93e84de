// Scaling a BGRA picture down by area averaging, for the detection pictures.
#pragma once

#include "platform/gfx/Image.h"

namespace tavelin::vision {

// `from` averaged down into the whole of `to` (both BGRA8, row 0 at the top); false when either
// is unusable or `to` is larger than `from`.
bool scaleDown(const gfx::BitmapView& from, const gfx::BitmapView& to);

}  // namespace tavelin::vision
