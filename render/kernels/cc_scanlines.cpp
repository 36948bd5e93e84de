// VHS tape: dark scanlines at the line pitch, a slow rolling tracking band, per-line flicker and a
// touch of faded tape colour.
#include "render/kernels/KernelList.h"
#include "render/kernels/GradingMath.h"

namespace tavelin::kernels::bodies {

TAVELIN_ROW_BODY void cc_scanlines(const gfx::ColorSpan& s) {
  const float* in = s.in[0];
  const float amount = float(s.args[0]);
  const double t = s.args[1];
  const double pitch = std::max(s.args[2], 1.0);
  // Row factors are the same over the whole span.
  const float line = wave(float((s.y + 0.5) / pitch));
  const float dark = 1 - 0.45f * amount * line;
  const double roll = (s.y + 0.5) / (pitch * 180.0) - t * 0.07;
  const float rf = float(roll - double(latticeIndex(roll)));
  const float band = smoothstep(0.0f, 0.04f, rf) * (1 - smoothstep(0.04f, 0.12f, rf));
  const uint32_t frame = uint32_t(latticeIndex(t * 30.0));
  const float flicker = 0.035f * amount * (hashUnit(s.y, 0, frame) - 0.5f);
  const float gain = dark * (1 + 0.18f * amount * band);
  const float desat = 0.2f * amount;
  for (int i = 0; i < s.n; ++i) {
    const float* p = in + 4 * i;
    float* o = s.out + 4 * i;
    Perceptual e = loadPerceptual(p);
    float l = luma(e);
    e.r = std::max(0.0f, mix(e.r, l, desat) * gain + flicker);
    e.g = std::max(0.0f, mix(e.g, l, desat) * gain + flicker);
    e.b = std::max(0.0f, mix(e.b, l, desat) * gain + flicker);
    storeCovered(o, p, e);
  }
}

}  // namespace tavelin::kernels::bodies
