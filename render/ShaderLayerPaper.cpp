// Arguments of the seven paper shaders: papel, cristal, agua, tramado, semitono, cmyk and lente.
#include "render/ShaderLayer.h"
#include "render/ShaderLayerKinds.h"

namespace tavelin::shaderkinds {

using gfx::Vec4;

// Turns the merged parameters of one effect into the flat argument list its kernel is called with.
// Each builder puts the clamped picture first, then the noise texture where one is used, the
// working size and the colours, if it has them, and last the scalars packed four to a vector. The
// kernel receives no names, only positions, so moving a key or dropping a padding zero shifts what
// it reads. The cell and atlas rectangles stay empty here, since no effect in this group builds a
// cell picture.
Built paper(const Inputs& in) {
  auto P = [&](std::string_view k) { return in.P(k); };
  return {{in.clamped(), paperNoiseTexture(), in.size(), in.color("colorBack"), in.color("colorPaper"),
           in.color("colorShadow"), Vec4{P("blending"), P("distortion"), P("clip"), P("angle")},
           Vec4{P("seed"), P("roughness"), P("roughnessSize"), P("roughnessRows")},
           Vec4{P("fiber"), P("fiberSize"), P("folds"), P("foldSizeX")},
           Vec4{P("foldSizeY"), P("foldOffsetX"), P("foldOffsetY"), P("wrinkles")},
           Vec4{P("wrinkleSize"), P("crumples"), P("crumpleCount"), P("drops")}}};
}

// The unit goes in unscaled as the last slot of the third vector, next to a size that is also raw,
// so any scaling is left to the kernel.
Built fluted(const Inputs& in) {
  auto P = [&](std::string_view k) { return in.P(k); };
  return {{in.clamped(), in.size(), in.color("colorBack"), in.color("colorShadow"), in.color("colorHighlight"),
           Vec4{P("size"), P("shadows"), P("angle"), P("stretch")},
           Vec4{P("shape"), P("distortion"), P("highlights"), P("distortionShape")},
           Vec4{P("shift"), P("blur"), P("edges"), in.u},
           Vec4{P("marginLeft"), P("marginRight"), P("marginTop"), P("marginBottom")},
           Vec4{P("grainMixer"), P("grainOverlay"), 0, 0}}};
}

Built water(const Inputs& in) {
  auto P = [&](std::string_view k) { return in.P(k); };
  // P reads an absent key as 0, which would freeze the water, so a missing speed counts as 1. An
  // explicit 0 still holds it still.
  const double speed = in.params.contains("speed") ? P("speed") : 1;
  // Time reaches the kernel already multiplied: t = 2.5 at speed 2 arrives as 5.
  return {{in.clamped(), in.size(), in.color("colorBack"), in.color("colorHighlight"),
           Vec4{P("size"), P("highlights"), P("layering"), P("edges")},
           Vec4{P("caustic"), P("waves"), in.t * speed, 0}}};
}

Built dither(const Inputs& in) {
  auto P = [&](std::string_view k) { return in.P(k); };
  // The size is converted to working pixels here, so u = 1.5 and size 4 give 6, and the kernel
  // gets no separate unit.
  return {{in.clamped(), in.size(), in.color("colorFront"), in.color("colorBack"), in.color("colorHighlight"),
           Vec4{P("type"), in.u * P("size"), P("colorSteps"), P("originalColors")},
           Vec4{P("inverted"), 0, 0, 0}}};
}

Built halftone(const Inputs& in) {
  auto P = [&](std::string_view k) { return in.P(k); };
  return {{in.clamped(), in.size(), in.color("colorFront"), in.color("colorBack"),
           Vec4{P("size"), P("radius"), P("contrast"), P("type")},
           Vec4{P("grid"), P("originalColors"), P("inverted"), 0},
           Vec4{P("grainMixer"), P("grainOverlay"), P("grainSize"), 0}}};
}

// The noise texture must stay second, directly behind the picture. The ink colours, floods and
// gains each run in the order C, M, Y, K.
Built cmyk(const Inputs& in) {
  auto P = [&](std::string_view k) { return in.P(k); };
  return {{in.clamped(), paperNoiseTexture(), in.size(), in.color("colorBack"), in.color("colorC"),
           in.color("colorM"), in.color("colorY"), in.color("colorK"),
           Vec4{P("size"), P("contrast"), P("softness"), P("type")},
           Vec4{P("grainSize"), P("grainMixer"), P("grainOverlay"), P("gridNoise")},
           Vec4{P("floodC"), P("floodM"), P("floodY"), P("floodK")},
           Vec4{P("gainC"), P("gainM"), P("gainY"), P("gainK")}}};
}

// This effect takes no colours, so its scalars follow the size directly and fill all five vectors
// without padding.
Built lens(const Inputs& in) {
  auto P = [&](std::string_view k) { return in.P(k); };
  return {{in.clamped(), in.size(), Vec4{P("spread"), P("bias"), P("angle"), P("perspective")},
           Vec4{P("count"), P("dispersion"), P("dispersionShift"), P("dispersionColor")},
           Vec4{P("focusCenter"), P("focusEdges"), P("swirl"), P("noise")},
           Vec4{P("noiseFrequency"), P("noiseOffset"), P("lensBulge"), P("lensCircle")},
           Vec4{P("grainMixer"), P("grainOverlay"), P("imageX"), P("imageY")}}};
}

}  // namespace tavelin::shaderkinds
