// Film grain: smooth value noise at the grain size, re-seeded 24 times a second, strongest in the
// midtones.
#include "render/kernels/GradingKernels.h"
#include "render/kernels/GradingMath.h"

namespace tavelin::kernels {

void cc_grain(const gfx::ColorSpan& s) {
  const float* in = s.in[0];
  const float amount = float(s.args[0]);
  const double size = std::max(s.args[1], 0.05);
  const double t = s.args[2];
  // One grain pattern per film frame.
  const uint32_t seed = uint32_t(latticeIndex(t * 24.0)) * 0x9e3779b9u + 17u;
  const double inv = 1.0 / size;
  const double fy = (s.y + 0.5) * inv;
  const int32_t iy = latticeIndex(fy);
  float wy = float(fy - iy);
  wy = wy * wy * (3 - 2 * wy);
  // Interpolation shrinks the noise's spread; this brings it back to about that of one cell.
  const float gain = 0.16f * 1.6f * amount;
  // Lattice values are reused while the pixels stay in one cell.
  int32_t cell = 0;
  bool haveCell = false;
  float n00 = 0, n10 = 0, n01 = 0, n11 = 0;
  for (int i = 0; i < s.n; ++i) {
    const float* p = in + 4 * i;
    float* o = s.out + 4 * i;
    Perceptual e = loadPerceptual(p);
    if (!(e.a > 0)) {
      std::copy(p, p + 4, o);
      continue;
    }
    double fx = (s.x0 + i + 0.5) * inv;
    int32_t ix = latticeIndex(fx);
    float wx = float(fx - ix);
    wx = wx * wx * (3 - 2 * wx);
    if (!haveCell || ix != cell) {
      if (haveCell && ix == cell + 1) {
        n00 = n10;
        n01 = n11;
      } else {
        n00 = hashUnit(ix, iy, seed);
        n01 = hashUnit(ix, iy + 1, seed);
      }
      n10 = hashUnit(ix + 1, iy, seed);
      n11 = hashUnit(ix + 1, iy + 1, seed);
      cell = ix;
      haveCell = true;
    }
    float n = mix(mix(n00, n10, wx), mix(n01, n11, wx), wy) * 2 - 1;
    float l = clamp01(luma(e));
    float weight = 0.35f + 2.6f * l * (1 - l);
    float d = gain * weight * n;
    e.r = std::max(0.0f, e.r + d);
    e.g = std::max(0.0f, e.g + d);
    e.b = std::max(0.0f, e.b + d);
    storePerceptual(o, e);
  }
}

}  // namespace tavelin::kernels
