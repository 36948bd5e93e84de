// The plan of a grading: which stages of the chain a look sets, in order, with their numbers.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/gfx/Geometry.h"
#include "render/ResolvedLook.h"

namespace tavelin {

// The stages of the chain, in chain order.
enum class GradeStage : uint8_t {
  exposure, temperatureTint, highlightsShadows, colorControls, hue, split, sepia, mono, fade, lut,
  grade, paint, sfumato, sharpen, soften, bloom, chroma, holo, crackle, scanlines, chiaro, vignette,
  grain,
};

// One stage that a look sets, with the numbers it is run with:
//   exposure: EV · temperatureTint: neutral (K, tint), target (K, tint)
//   highlightsShadows: radius, shadow amount, highlight amount, tone-curve y at 0.75 (0: no curve)
//   colorControls: saturation, brightness, contrast · hue: angle · split: amount, mask blur radius
//   sepia, mono, fade: amount · lut: amount · grade: vibrance, skin, film
//   paint: posterize, R, oil margin, brush margin · sfumato: amount, blur radius
//   sharpen: amount, luma blur radius · soften: blur radius · bloom: radius, intensity
//   chroma: amount, centre x, centre y · holo: amount · crackle: amount, cell size
//   scanlines: amount, line pitch · chiaro: amount · vignette: centre x, y, radius, intensity, falloff
//   grain: amount, grain size
struct GradeStep {
  GradeStage stage;
  std::array<double, 5> v{};
};

// What the chain does for a resolved look over an extent, before kernels are looked for: k and
// the stages whose parameters are set, in order.
struct GradePlan {
  double k = 1;  // max(w, h) / 1920
  std::vector<GradeStep> steps;
};
GradePlan planGrade(const ResolvedLook& look, const gfx::Rect& extent);

}  // namespace tavelin
