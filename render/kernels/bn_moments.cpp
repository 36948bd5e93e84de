// The banknote engraving's moments: per pixel of the sRGB-encoded source, its luma, the luma's
// square and two colour differences, which the blur turns into local mean, variance and colour.
#include "render/kernels/KernelList.h"
#include "render/kernels/BanknoteMath.h"

namespace tavelin::kernels::bodies {

TAVELIN_ROW_BODY void bn_moments(const gfx::ColorSpan& s) {
  const float* in = s.in[0];
  for (int i = 0; i < s.n; ++i) {
    // Values beyond 0 … 1 (and NaN) are clamped: the engraving only knows paper to full ink.
    const Straight u = unpremultiply(in + 4 * i);
    const Straight c{clamp01(u.r), clamp01(u.g), clamp01(u.b), u.a};
    const float l = luma(c.r, c.g, c.b);
    float* o = s.out + 4 * i;
    o[0] = l;
    o[1] = l * l;
    o[2] = c.b - l;
    o[3] = c.r - l;
  }
}

}  // namespace tavelin::kernels::bodies
