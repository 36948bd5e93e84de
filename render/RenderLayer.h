// One effect layer rendered over a picture: the layer's kind picks its renderer, then the
// result is mixed with the incoming picture by the layer's opacity.
#pragma once

#include "model/LayerKind.h"
#include "platform/gfx/Image.h"
#include "render/ResolvedLook.h"

namespace tavelin {

// Which renderer a layer kind goes to.
enum class LayerRoute : uint8_t {
  lut,       // the layer's own LUT
  graded,    // the grading chain over the layer's own parameters
  banknote,  // banknote engraving
  shader,    // the shader effects
  focus,     // selective focus
  light,     // relighting
};

LayerRoute layerRoute(LayerKind kind);

// Opacity at or above this counts as full: no mix.
inline constexpr double kFullOpacity = 0.999;

// The picture with the layer rendered over it and mixed by its opacity; the picture's extent.
// The enabled flag is not looked at (callers skip disabled layers). A lut layer without a LUT
// name gives the picture itself, whatever its opacity. t is the effect time, driftX/driftY its
// drifts.
gfx::Image renderLayer(const ResolvedLayer& layer, const gfx::Image& picture, double t, double driftX, double driftY);

}  // namespace tavelin
