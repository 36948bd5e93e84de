// Skin detection: cc_skinmask writes how skin-like each pixel is (favouring the middle of the
// frame, where faces sit), cc_skinlum the same mask times the pixel's luma, so that the ratio
// of their averages is the mean brightness of the skin.
#include "render/kernels/GradingKernels.h"
#include "render/kernels/GradingMath.h"

namespace tavelin::kernels {

namespace {

inline float skinAt(const float* p, double x, double y, const double* ext, float* lumaOut) {
  Perceptual e = loadPerceptual(p);
  if (lumaOut) *lumaOut = luma(e);
  if (!(e.a > 0)) return 0;
  float m = skinLikelihood(e.r, e.g, e.b);
  if (m <= 0) return 0;
  double w = ext[2] > 0 ? ext[2] : 1, h = ext[3] > 0 ? ext[3] : 1;
  float u = float((x - ext[0]) / w - 0.5), v = float((y - ext[1]) / h - 0.5);
  float r = std::sqrt(u * u + v * v);
  return m * (1 - 0.4f * smoothstep(0.3f, 0.7f, r));
}

}  // namespace

void cc_skinmask(const gfx::ColorSpan& s) {
  const float* in = s.in[0];
  for (int i = 0; i < s.n; ++i) {
    float m = skinAt(in + 4 * i, s.x0 + i + 0.5, s.y + 0.5, s.args, nullptr);
    float* o = s.out + 4 * i;
    o[0] = o[1] = o[2] = m;
    o[3] = 1;
  }
}

void cc_skinlum(const gfx::ColorSpan& s) {
  const float* in = s.in[0];
  for (int i = 0; i < s.n; ++i) {
    float l = 0;
    float m = skinAt(in + 4 * i, s.x0 + i + 0.5, s.y + 0.5, s.args, &l);
    float* o = s.out + 4 * i;
    o[0] = o[1] = o[2] = m * clamp01(l);
    o[3] = 1;
  }
}

}  // namespace tavelin::kernels
