// Vibrance, skin protection and the film curve: a filmic S-curve, a saturation boost that favours
// muted colours, and skin hues restored from the input picture at the graded brightness.
#include "render/kernels/KernelList.h"
#include "render/kernels/GradingMath.h"

namespace tavelin::kernels::bodies {

namespace {

// Per channel in the perceptual encoding: a soft S between 0 and 1 whose upper half is gentler,
// so highlights roll off instead of clipping; identity outside.
inline float filmCurve(float e, float film) {
  float s = e * e * (3 - 2 * e);
  float curved = e + (s - e) * (e < 0.5f ? 0.55f : 0.3f) * film;
  return e > 0 && e < 1 ? curved : e;
}

}  // namespace

TAVELIN_ROW_BODY void cc_grade(const gfx::ColorSpan& s) {
  const float* src = s.in[0];
  const float* in = s.in[1];
  const float vibrance = float(s.args[0]);
  const float skin = float(s.args[1]);
  const float film = float(s.args[2]);
  const float vibUp = std::max(vibrance, 0.0f), vibDown = std::min(vibrance, 0.0f);
  const float protect = std::max(skin, 0.0f);
  // No branches in the loop, so it can take several pixels at once; a setting at 0 leaves its
  // step an identity.
  for (int i = 0; i < s.n; ++i) {
    const float* p = in + 4 * i;
    float* o = s.out + 4 * i;
    Perceptual e = loadPerceptual(p);
    Perceptual x = loadPerceptual(src + 4 * i);
    float skinLike = skinLikelihood(x.r, x.g, x.b);
    {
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
    {
      float l = luma(e);
      float sat = clamp01(std::max(e.r, std::max(e.g, e.b)) - std::min(e.r, std::min(e.g, e.b)));
      float f = 1 + 0.9f * vibUp * (1 - sat) * (1 - sat) * (1 - 0.6f * skinLike) +
                vibDown * (0.5f + 0.5f * sat);
      e.r = l + (e.r - l) * f;
      e.g = l + (e.g - l) * f;
      e.b = l + (e.b - l) * f;
    }
    {
      // Skin hues from the input at the graded brightness.
      float lx = luma(x), le = luma(e);
      bool lit = lx > 1e-3f;
      float k = le / (lit ? lx : 1.0f);
      float t = lit ? 0.85f * protect * skinLike : 0.0f;
      e.r = mix(e.r, x.r * k, t);
      e.g = mix(e.g, x.g * k, t);
      e.b = mix(e.b, x.b * k, t);
    }
    float res[4];
    storePerceptual(res, e);
    bool covered = p[3] > 0;
    for (int c = 0; c < 4; ++c) o[c] = covered ? res[c] : p[c];
  }
}

}  // namespace tavelin::kernels::bodies
