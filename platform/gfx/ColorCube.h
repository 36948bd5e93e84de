// The colour cube: a size³ RGBA table applied by trilinear lookup on sRGB-encoded colours.
#pragma once

#include <memory>
#include <vector>

#include "platform/gfx/KernelABI.h"

namespace tavelin::gfx {

// Entries are RGBA floats, red fastest, then green, then blue. The span body reads the cube
// from `ColorSpan::user`; it unpremultiplies, encodes, looks up, decodes and premultiplies.
struct ColorCube {
  int size = 0;
  std::shared_ptr<const std::vector<float>> data;

  // The body for this processor, chosen once.
  static ColorKernelBody body();
};

}  // namespace tavelin::gfx
