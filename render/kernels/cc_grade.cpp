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

// One span with the steps a setting at 0 leaves an identity taken out: each flag keeps a step.
// No branches in the loop, so it takes several pixels at once.
template <bool kFilm, bool kVibrance, bool kSkin>
[[gnu::always_inline]] inline void gradeRow(const gfx::ColorSpan& s) {
  const float* src = s.in[0];
  const float* in = s.in[1];
  float* const out = s.out;
  const int n = s.n;
  const float vibrance = float(s.args[0]);
  const float skin = float(s.args[1]);
  const float film = float(s.args[2]);
  const float vibUp = std::max(vibrance, 0.0f), vibDown = std::min(vibrance, 0.0f);
  const float protect = std::max(skin, 0.0f);
  for (int i = 0; i < n; ++i) {
    const float* p = in + 4 * i;
    Perceptual e = loadPerceptual(p);
    // The input's skin, which vibrance spares and skin protection restores.
    Perceptual x{};
    float skinLike = 0;
    if constexpr (kSkin) {
      x = loadPerceptual(src + 4 * i);
      skinLike = skinLikelihood(x.r, x.g, x.b);
    }
    if constexpr (kFilm) {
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
    if constexpr (kVibrance) {
      float l = luma(e);
      float sat = clamp01(std::max(e.r, std::max(e.g, e.b)) - std::min(e.r, std::min(e.g, e.b)));
      float f = 1 + 0.9f * vibUp * (1 - sat) * (1 - sat) * (1 - 0.6f * skinLike) +
                vibDown * (0.5f + 0.5f * sat);
      e.r = l + (e.r - l) * f;
      e.g = l + (e.g - l) * f;
      e.b = l + (e.b - l) * f;
    }
    if constexpr (kSkin) {
      // Skin hues from the input at the graded brightness.
      float lx = luma(x), le = luma(e);
      bool lit = lx > 1e-3f;
      float k = le / (lit ? lx : 1.0f);
      float t = lit ? 0.85f * protect * skinLike : 0.0f;
      e.r = mix(e.r, x.r * k, t);
      e.g = mix(e.g, x.g * k, t);
      e.b = mix(e.b, x.b * k, t);
    }
    storeCovered(out + 4 * i, p, e);
  }
}

}  // namespace

TAVELIN_ROW_BODY void cc_grade(const gfx::ColorSpan& s) {
  const double vibrance = s.args[0], skin = s.args[1], film = s.args[2];
  // Film at 0 and vibrance at 0 change nothing; the input's skin is read where skin protection
  // restores it or a vibrance boost spares it.
  const bool filmOn = film != 0, vibranceOn = vibrance != 0, skinOn = skin > 0 || vibrance > 0;
  switch (int(filmOn) | int(vibranceOn) << 1 | int(skinOn) << 2) {
    case 0: gradeRow<false, false, false>(s); break;
    case 1: gradeRow<true, false, false>(s); break;
    case 2: gradeRow<false, true, false>(s); break;
    case 3: gradeRow<true, true, false>(s); break;
    case 4: gradeRow<false, false, true>(s); break;
    case 5: gradeRow<true, false, true>(s); break;
    case 6: gradeRow<false, true, true>(s); break;
    default: gradeRow<true, true, true>(s); break;
  }
}

}  // namespace tavelin::kernels::bodies
