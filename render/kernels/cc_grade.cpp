// Vibrance, skin protection and the film curve: a filmic S-curve, a saturation boost that favours
// muted colours, and skin hues restored from the input picture at the graded brightness.
#include "render/kernels/GradingKernels.h"
#include "render/kernels/GradingMath.h"

namespace tavelin::kernels {

namespace {

// Per channel in the perceptual encoding: a soft S between 0 and 1 whose upper half is gentler,
// so highlights roll off instead of clipping; identity outside.
inline float filmCurve(float e, float film) {
  if (!(e > 0) || !(e < 1)) return e;
  float s = e * e * (3 - 2 * e);
  return e + (s - e) * (e < 0.5f ? 0.55f : 0.3f) * film;
}

}  // namespace

void cc_grade(const gfx::ColorSpan& s) {
  const float* src = s.in[0];
  const float* in = s.in[1];
  const float vibrance = float(s.args[0]);
  const float skin = float(s.args[1]);
  const float film = float(s.args[2]);
  for (int i = 0; i < s.n; ++i) {
    const float* p = in + 4 * i;
    float* o = s.out + 4 * i;
    Perceptual e = loadPerceptual(p);
    if (!(e.a > 0)) {
      std::copy(p, p + 4, o);
      continue;
    }
    Perceptual x = loadPerceptual(src + 4 * i);
    float skinLike = skin != 0 || vibrance > 0 ? skinLikelihood(x.r, x.g, x.b) : 0;
    if (film != 0) {
      e.r = filmCurve(e.r, film);
      e.g = filmCurve(e.g, film);
      e.b = filmCurve(e.b, film);
      // Film rolls colour off in the highlights.
      float l = luma(e);
      float keep = 1 - 0.25f * film * smoothstep(0.6f, 1.0f, l);
      e.r = l + (e.r - l) * keep;
      e.g = l + (e.g - l) * keep;
      e.b = l + (e.b - l) * keep;
    }
    if (vibrance != 0) {
      float l = luma(e);
      float sat = clamp01(std::max(e.r, std::max(e.g, e.b)) - std::min(e.r, std::min(e.g, e.b)));
      float f = vibrance > 0 ? 1 + 0.9f * vibrance * (1 - sat) * (1 - sat) * (1 - 0.6f * skinLike)
                             : 1 + vibrance * (0.5f + 0.5f * sat);
      e.r = l + (e.r - l) * f;
      e.g = l + (e.g - l) * f;
      e.b = l + (e.b - l) * f;
    }
    if (skin > 0 && skinLike > 0) {
      float lx = luma(x), le = luma(e);
      if (lx > 1e-3f) {
        float k = le / lx;
        float t = 0.85f * skin * skinLike;
        e.r = mix(e.r, x.r * k, t);
        e.g = mix(e.g, x.g * k, t);
        e.b = mix(e.b, x.b * k, t);
      }
    }
    storePerceptual(o, e);
  }
}

}  // namespace tavelin::kernels
