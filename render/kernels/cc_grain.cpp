// Film grain: smooth value noise at the grain size, re-seeded 24 times a second, strongest in the
// midtones.
#include "render/kernels/KernelList.h"
#include "render/kernels/GradingMath.h"

namespace tavelin::kernels::bodies {

TAVELIN_ROW_BODY void cc_grain(const gfx::ColorSpan& s) {
  const float* in = s.in[0];
  const float amount = float(s.args[0]);
  // A size that is not a number gets the usual one; tiny sizes are held at a twentieth of a pixel.
  const double size = std::isfinite(s.args[1]) ? std::clamp(s.args[1], 0.05, 1e6) : 1.5;
  const double t = s.args[2];
  // One grain pattern per film frame.
  const uint32_t seed = uint32_t(latticeIndex(t * 24.0)) * 0x9e3779b9u + 17u;
  const double inv = 1.0 / size;
  const float invf = float(inv);
  const double fy = (s.y + 0.5) * inv;
  const int32_t iy = latticeIndex(fy);
  float wy = float(fy - iy);
  wy = wy * wy * (3 - 2 * wy);
  // Interpolation shrinks the noise's spread; this brings it back to about that of one cell.
  const float gain = 0.16f * 1.6f * amount;
  for (int i = 0; i < s.n; ++i) {
    const float* p = in + 4 * i;
    float* o = s.out + 4 * i;
    Perceptual e = loadPerceptual(p);
    // x and the size are bounded, so fx fits an int and floors without a branch.
    float fx = (float(s.x0 + i) + 0.5f) * invf;
    int32_t ix = floorToInt(fx);
    float wx = fx - float(ix);
    wx = wx * wx * (3 - 2 * wx);
    float n00 = hashUnit(ix, iy, seed), n10 = hashUnit(ix + 1, iy, seed);
    float n01 = hashUnit(ix, iy + 1, seed), n11 = hashUnit(ix + 1, iy + 1, seed);
    float n = mix(mix(n00, n10, wx), mix(n01, n11, wx), wy) * 2 - 1;
    float l = clamp01(luma(e));
    float weight = 0.35f + 2.6f * l * (1 - l);
    float d = gain * weight * n;
    e.r = std::max(0.0f, e.r + d);
    e.g = std::max(0.0f, e.g + d);
    e.b = std::max(0.0f, e.b + d);
    storeCovered(o, p, e);
  }
}

}  // namespace tavelin::kernels::bodies
