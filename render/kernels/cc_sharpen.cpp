// Sharpening on luma: cc_lumaenc writes the perceptual luma that is blurred, and cc_sharpen adds
// back the difference between a pixel's luma and that blur, limited so edges do not ring.
#include "render/kernels/KernelList.h"
#include "render/kernels/GradingMath.h"

namespace tavelin::kernels::bodies {

TAVELIN_ROW_BODY void cc_lumaenc(const gfx::ColorSpan& s) {
  const float* in = s.in[0];
  for (int i = 0; i < s.n; ++i) {
    float l = luma(loadPerceptual(in + 4 * i));
    float* o = s.out + 4 * i;
    o[0] = o[1] = o[2] = l;
    o[3] = 1;
  }
}

TAVELIN_ROW_BODY void cc_sharpen(const gfx::ColorSpan& s) {
  const float* in = s.in[0];
  const float* blur = s.in[1];
  const float amount = float(s.args[0]);
  for (int i = 0; i < s.n; ++i) {
    const float* p = in + 4 * i;
    float* o = s.out + 4 * i;
    Perceptual e = loadPerceptual(p);
    float d = std::clamp(luma(e) - blur[4 * i], -0.2f, 0.2f) * amount;
    e.r = std::max(0.0f, e.r + d);
    e.g = std::max(0.0f, e.g + d);
    e.b = std::max(0.0f, e.b + d);
    storeCovered(o, p, e);
  }
}

}  // namespace tavelin::kernels::bodies
