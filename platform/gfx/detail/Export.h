// Writing working-space rows to destinations: the sRGB or raw encodings of each pixel format, and
// the straight byte copy when a render only reorders 8-bit source pixels.
#pragma once

#include <cstdint>

#include "platform/gfx/Image.h"
#include "platform/gfx/detail/Node.h"

namespace tavelin::gfx::detail {

// n working-space pixels into `row` of the destination, encoded for its format and tag.
void exportRow(const float* s, int n, const BitmapView& d, ColorTag tag, uint8_t* row);

// When `out` of the picture is a copy of 8-bit pixels of the destination's tag and alpha form,
// copies (or reorders) the bytes over the pool and returns true.
bool copyDirect(const Node& root, const IRect& out, const BitmapView& d, ColorTag tag, Device& device);

}  // namespace tavelin::gfx::detail
