// Arguments of the three retro shaders, ascii, crt and pixel, with their preparatory steps (the
// glyph atlas and cell picture, the crt's bloom).
#include <algorithm>
#include <cmath>

#include "model/AsciiCharsets.h"
#include "platform/gfx/Filters.h"
#include "render/GlyphAtlas.h"
#include "render/ShaderLayer.h"
#include "render/ShaderLayerKinds.h"

namespace tavelin::shaderkinds {

using gfx::Image;
using gfx::Vec4;

namespace {
// The "charset" value truncated toward zero; rows outside the table land on the nearest one.
const AsciiCharset& charsetOf(double value) {
  const auto sets = asciiCharsets();
  const double row = std::trunc(value);
  const size_t i = row > 0 ? size_t(std::min(row, double(sets.size() - 1))) : 0;
  return sets[i];
}
}  // namespace

Built ascii(const Inputs& in) {
  const Glyphs::Atlas atlas = makeGlyphAtlas(charsetOf(in.P("charset")).characters);
  const double cw = std::max(2.0, in.k * in.P("size"));
  const double ch = cw * atlas.glyph.height / atlas.glyph.width;
  const Image cells = downsampleToCells(in.picture, cw, ch);
  return {{cells.clampedToExtent(), atlas.image.clampedToExtent(), in.size(), Vec4{cw, ch, double(atlas.count), 0},
           Vec4{atlas.glyph.width, atlas.glyph.height, 0, 0}, in.color("colorFront"), in.color("colorBack"),
           Vec4{in.P("mode"), in.P("inverted"), in.P("contrast"), in.P("gamma")}},
          cells.extent(),
          atlas.image.extent()};
}

Built crt(const Inputs& in) {
  Image source = in.picture;
  const double bloomAmount = in.P("bloom");
  if (bloomAmount > 0.001) {
    auto bloomed = gfx::bloom(in.clamped(), float(18 * in.k), float(1.2 * bloomAmount));
    source = (bloomed ? *bloomed : in.picture).cropped(in.rect);
  }
  return {{source.clampedToExtent(), in.size(),
           Vec4{in.P("curvature"), in.P("scanlines"), in.P("mask"), in.P("chroma")},
           Vec4{std::max(1.0, in.P("lineSize") * in.k), std::max(1.0, in.P("maskSize") * in.k), in.P("vignette"),
                in.P("brightness")}}};
}

Built pixel(const Inputs& in) {
  const double b = std::max(1.0, in.k * in.P("size"));
  const Image cells = downsampleToCells(in.picture, b, b);
  return {{cells.clampedToExtent(), in.size(), Vec4{b, in.P("levels"), in.P("gap"), in.P("round")}}, cells.extent()};
}

}  // namespace tavelin::shaderkinds
