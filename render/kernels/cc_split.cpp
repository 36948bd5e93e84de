// Teal and orange split toning: shadows lean teal, highlights and skin lean orange, the skin kept
// out of the teal; luminance is kept.
#include "render/kernels/KernelList.h"
#include "render/kernels/GradingMath.h"

namespace tavelin::kernels::bodies {

TAVELIN_ROW_BODY void cc_split(const gfx::ColorSpan& s) {
  const float* in = s.in[0];
  const float* mask = s.in[1];
  const float amount = float(s.args[0]);
  for (int i = 0; i < s.n; ++i) {
    const float* p = in + 4 * i;
    float* o = s.out + 4 * i;
    Perceptual e = loadPerceptual(p);
    float m = clamp01(mask[4 * i]);
    float l = luma(e);
    float shadow = (1 - smoothstep(0.0f, 0.6f, l)) * (1 - m);
    float warm = std::max(smoothstep(0.35f, 1.0f, l), 0.9f * m);
    float r = e.r + amount * (-0.07f * shadow + 0.08f * warm);
    float g = e.g + amount * (0.015f * shadow + 0.02f * warm);
    float b = e.b + amount * (0.07f * shadow - 0.07f * warm);
    float dl = l - luma(r, g, b);
    e.r = r + dl;
    e.g = g + dl;
    e.b = b + dl;
    storeCovered(o, p, e);
  }
}

}  // namespace tavelin::kernels::bodies
