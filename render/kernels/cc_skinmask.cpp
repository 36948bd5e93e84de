// Skin detection: cc_skinmask writes how skin-like each pixel is (favouring the middle of the
// frame, where faces sit); cc_skinlum writes the same mask with the mask times the pixel's luma
// in green, so that one average of it gives the mean brightness of the skin as green over red.
#include "render/kernels/KernelList.h"
#include "render/kernels/GradingMath.h"

namespace tavelin::kernels::bodies {

namespace {

// Where the frame's middle is, in the span's pixel steps.
struct Frame {
  float u0, du, v;
  Frame(const gfx::ColorSpan& s) {
    const double* ext = s.args;
    double w = ext[2] > 0 ? ext[2] : 1, h = ext[3] > 0 ? ext[3] : 1;
    u0 = float((s.x0 + 0.5 - ext[0]) / w - 0.5);
    du = float(1 / w);
    v = float((s.y + 0.5 - ext[1]) / h - 0.5);
  }
  // Faces sit in the middle: skin there counts fully, towards the corners less.
  float weight(int i) const {
    float u = u0 + float(i) * du;
    return 1 - 0.4f * smoothstep(0.3f, 0.7f, std::sqrt(u * u + v * v));
  }
};

}  // namespace

// The skin likelihood of each pixel, weighted towards the frame's middle; for the skin-luma
// picture, times its luma in green.
template <bool kTimesLuma>
[[gnu::always_inline]] inline void skinRow(const gfx::ColorSpan& s) {
  const float* in = s.in[0];
  const Frame f(s);
  for (int i = 0; i < s.n; ++i) {
    Perceptual e = loadPerceptual(in + 4 * i);
    float m = skinLikelihood(e.r, e.g, e.b) * f.weight(i);
    m = e.a > 0 ? m : 0.0f;
    float* o = s.out + 4 * i;
    o[0] = o[2] = m;
    o[1] = kTimesLuma ? m * clamp01(luma(e)) : m;
    o[3] = 1;
  }
}

TAVELIN_ROW_BODY void cc_skinmask(const gfx::ColorSpan& s) { skinRow<false>(s); }
TAVELIN_ROW_BODY void cc_skinlum(const gfx::ColorSpan& s) { skinRow<true>(s); }

}  // namespace tavelin::kernels::bodies
