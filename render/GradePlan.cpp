// The grading plan: the chain's gates and the numbers each stage is run with.
#include "render/GradePlan.h"

#include <algorithm>
#include <numbers>

namespace tavelin {

// Turns a resolved look and an extent into a list of numbered steps, without touching a pixel.
// Each gate that passes appends one step, so the order of the statements is the order of the
// stages and has to follow GradeStage. A step's numbers are positional: unused slots stay 0, and
// more than five would overrun the array, as the copy checks no bound. Pixel lengths scale with k,
// which is 1 when the longer side is 1920, to keep a look alike across sizes.
GradePlan planGrade(const ResolvedLook& look, const gfx::Rect& e) {
  GradePlan plan;
  const double w = e.width, h = e.height;
  const double k = std::max(w, h) / 1920;
  plan.k = k;
  auto v = [&](Param p) { return look.value(p); };
  auto add = [&](GradeStage s, std::initializer_list<double> vals) {
    GradeStep step{s, {}};
    std::copy(vals.begin(), vals.end(), step.v.begin());
    plan.steps.push_back(step);
  };
  // Values are resolved: finite and within their ranges.
  auto on = [&](Param p) { return v(p) != 0; };
  // Unlike `on`, this leaves the stage out for a negative value as well as for zero.
  auto above = [&](Param p) { return v(p) > 0; };

  if (on(Param::exposure)) add(GradeStage::exposure, {1.5 * v(Param::exposure)});
  // Tint alone still runs the stage, with both temperatures at 6500; a temperature of 0.5 moves
  // the neutral to 8250.
  if (on(Param::temperature) || on(Param::tint))
    add(GradeStage::temperatureTint, {6500 + 3500 * v(Param::temperature), 0, 6500, 60 * v(Param::tint)});
  if (on(Param::highlights) || on(Param::shadows)) {
    double hl = v(Param::highlights);
    // The sign of highlights picks the route: 0.5 gives a curve point of 0.81 and amount 1, while
    // −0.4 gives no curve and amount 0.6.
    double curve = hl > 0 ? double(0.75f + 0.12f * float(hl)) : 0;
    add(GradeStage::highlightsShadows, {10 * k, v(Param::shadows), 1 + std::min(hl, 0.0), curve});
  }
  if (on(Param::brightness) || on(Param::contrast) || on(Param::saturation))
    add(GradeStage::colorControls,
        {1 + v(Param::saturation), 0.25 * v(Param::brightness), 1 + 0.5 * v(Param::contrast)});
  if (on(Param::hue)) add(GradeStage::hue, {std::numbers::pi * v(Param::hue)});
  if (above(Param::split)) add(GradeStage::split, {v(Param::split), 90 * k});
  if (above(Param::sepia)) add(GradeStage::sepia, {v(Param::sepia)});
  if (above(Param::mono)) add(GradeStage::mono, {v(Param::mono)});
  if (above(Param::fade)) add(GradeStage::fade, {v(Param::fade)});
  if (look.lut && look.lutAmount > 0) add(GradeStage::lut, {look.lutAmount});
  if (on(Param::vibrance) || above(Param::skin) || above(Param::film))
    add(GradeStage::grade, {v(Param::vibrance), v(Param::skin), v(Param::film)});
  if (above(Param::posterize)) {
    // Both margins grow from the floored radius: posterize 0.5 at k = 1 gives 8, 18 and 19.6.
    double r = std::max((8 * v(Param::posterize) + 4) * k, 2.0);
    add(GradeStage::paint, {v(Param::posterize), r, 2 * r + 2, 2.2 * r + 2});
  }
  if (above(Param::sfumato)) add(GradeStage::sfumato, {v(Param::sfumato), 14 * v(Param::sfumato) * k});
  if (v(Param::sharpness) > 0) add(GradeStage::sharpen, {1.2 * v(Param::sharpness), 2 * k});
  // Exclusive with sharpen by sign; the minus makes the radius positive, so −0.5 at k = 1 blurs by
  // 2.
  if (v(Param::sharpness) < 0) add(GradeStage::soften, {-4 * v(Param::sharpness) * k});
  if (above(Param::bloom)) add(GradeStage::bloom, {(22 * v(Param::bloom) + 8) * k, 0.9 * v(Param::bloom)});
  if (above(Param::chroma)) add(GradeStage::chroma, {v(Param::chroma), e.midX(), e.midY()});
  if (above(Param::holo)) add(GradeStage::holo, {v(Param::holo)});
  if (above(Param::crackle)) add(GradeStage::crackle, {v(Param::crackle), 38 * k});
  // The 1.5 floor on the pitch takes over below k = 0.6, a longer side of 1152.
  if (above(Param::scanlines)) add(GradeStage::scanlines, {v(Param::scanlines), std::max(2.5 * k, 1.5)});
  if (above(Param::chiaro)) add(GradeStage::chiaro, {v(Param::chiaro)});
  if (above(Param::vignette))
    add(GradeStage::vignette, {e.midX(), e.midY(), 0.62 * std::max(w, h), 0.9 * v(Param::vignette), 0.6});
  // The floor applies to k before grainSize multiplies it, so the product can still fall below
  // 0.25.
  if (above(Param::grain)) add(GradeStage::grain, {v(Param::grain), std::max(0.25, k) * v(Param::grainSize)});
  return plan;
}

}  // namespace tavelin
