// The argument builders of the shader kinds, one per kind, shared by the shader layer's table.
#pragma once

#include <string_view>
#include <vector>

#include "model/FXSpec.h"
#include "platform/gfx/Kernel.h"

namespace tavelin::shaderkinds {

// What a builder reads: the working picture over rect = (0, 0, W, H), the merged parameters
// (already finite), the effect time t, the unit u and k = min(W, H) / 1000.
struct Inputs {
  gfx::Image picture;
  const FXValues& params;
  gfx::Rect rect;
  double t = 0, u = 1, k = 1;

  double P(std::string_view key) const;  // 0 when absent
  gfx::Vec4 color(std::string_view key) const;
  gfx::Vec4 size() const { return {0, 0, rect.width, rect.height}; }
  gfx::Image clamped() const { return picture.clampedToExtent(); }
};

struct Built {
  std::vector<gfx::Arg> args;
  gfx::Rect cells;  // the cell picture's extent (cell rules)
  gfx::Rect atlas;  // the glyph atlas's extent (ascii)
};
using Builder = Built (*)(const Inputs&);

Built paper(const Inputs&);
Built fluted(const Inputs&);
Built water(const Inputs&);
Built dither(const Inputs&);
Built halftone(const Inputs&);
Built cmyk(const Inputs&);
Built lens(const Inputs&);
Built ascii(const Inputs&);
Built crt(const Inputs&);
Built pixel(const Inputs&);

}  // namespace tavelin::shaderkinds
