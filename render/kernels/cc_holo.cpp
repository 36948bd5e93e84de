// Holographic foil: an iridescent rainbow sheen whose bands follow position, brightness, time and
// the drifts, with bright diagonal glints.
#include "render/kernels/KernelList.h"
#include "render/kernels/GradingMath.h"

namespace tavelin::kernels::bodies {

TAVELIN_ROW_BODY void cc_holo(const gfx::ColorSpan& s) {
  const float* in = s.in[0];
  float* const out = s.out;
  const int n = s.n, x0 = s.x0;
  const float amount = float(s.args[0]);
  const float t = float(std::fmod(s.args[1], 1.0e4));
  const float dx = float(s.args[2]), dy = float(s.args[3]);
  const double w = s.args[6] > 1 ? s.args[6] : 1, h = s.args[7] > 1 ? s.args[7] : 1;
  const float invW = float(1 / w);
  const float vv = float((s.y + 0.5) / h) + 0.25f * dy;
  const float du = 0.25f * dx;
  const float sheen = 0.38f * amount, glintGain = 0.22f * amount;
  // The row's share of each wave's argument.
  const float phaseRow = 0.9f * vv + 0.04f * t, driftRow = 0.05f * t - 1.3f * vv, glintRow = 3.0f * vv - 0.07f * t;
  for (int i = 0; i < n; ++i) {
    const float* p = in + 4 * i;
    Perceptual e = loadPerceptual(p);
    float uu = (float(x0 + i) + 0.5f) * invW + du;
    float l = clamp01(luma(e));
    float phase = 1.3f * uu + 0.8f * l + 0.35f * wave(2.1f * uu + driftRow) + phaseRow;
    // Three phase-shifted waves make the rainbow.
    float rr = wave(phase), gg = wave(phase - 0.333f), bb = wave(phase - 0.667f);
    float glint = wave(3.0f * uu + 0.6f * l + glintRow);
    glint *= glint;
    glint *= glint;
    // Screen the rainbow over the picture, then add the glints.
    float cr = clamp01(e.r), cg = clamp01(e.g), cb = clamp01(e.b);
    float sr = 1 - (1 - cr) * (1 - 0.6f * rr), sg = 1 - (1 - cg) * (1 - 0.6f * gg),
          sb = 1 - (1 - cb) * (1 - 0.6f * bb);
    float gl = glintGain * glint;
    e.r = mix(e.r, sr, sheen) + gl;
    e.g = mix(e.g, sg, sheen) + gl;
    e.b = mix(e.b, sb, sheen) + gl;
    storeCovered(out + 4 * i, p, e);
  }
}

}  // namespace tavelin::kernels::bodies
