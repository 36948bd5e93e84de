// The glow's source: only the bright parts of the picture pass, faded in over a soft knee so
// that the glow blooms from highlights and leaves mid-tones alone.
#include "render/kernels/KernelList.h"
#include "render/kernels/GradingMath.h"

namespace tavelin::kernels::bodies {

TAVELIN_ROW_BODY void dz_bright(const gfx::ColorSpan& s) {
  const float* in = s.in[0];
  for (int i = 0; i < s.n; ++i) {
    const float* p = in + 4 * i;
    Straight c = unpremultiply(p);
    float e = toPerceptual(std::max(0.0f, luma(c.r, c.g, c.b)));
    float w = smoothstep(0.5f, 0.92f, e);
    float* o = s.out + 4 * i;
    storePremultiplied(o, std::max(0.0f, c.r) * w, std::max(0.0f, c.g) * w, std::max(0.0f, c.b) * w, c.a);
  }
}

}  // namespace tavelin::kernels::bodies
