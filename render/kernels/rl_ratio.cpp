// The picture's fine relief: how much brighter or darker each pixel's neighbourhood is than its
// wider surroundings, in stops, kept beside the depth where the person is.
#include "render/kernels/KernelList.h"
#include "render/kernels/GradingMath.h"

namespace tavelin::kernels::bodies {

// in[0] (depth × mask, mask, ·, 1); in[1] the picture blurred a little, in[2] blurred wide.
// Out: (depth × mask, mask, detail × mask, 1), detail = log2 of the two brightnesses' ratio
// within ±1.
TAVELIN_ROW_BODY void rl_ratio(const gfx::ColorSpan& s) {
  constexpr float kFloor = 0.02f;  // keeps the ratio of deep shadows from running wild
  const float* d = s.in[0];
  const float* near = s.in[1];
  const float* far = s.in[2];
  for (int i = 0; i < s.n; ++i) {
    const float* p = d + 4 * i;
    const float* a = near + 4 * i;
    const float* b = far + 4 * i;
    const float la = std::max(luma(a[0], a[1], a[2]), 0.0f) + kFloor;
    const float lb = std::max(luma(b[0], b[1], b[2]), 0.0f) + kFloor;
    const float detail = std::clamp(std::log2(la / lb), -1.0f, 1.0f);
    float* o = s.out + 4 * i;
    o[0] = p[0];
    o[1] = p[1];
    o[2] = std::isfinite(detail) ? detail * clamp01(p[1]) : 0.0f;
    o[3] = p[3];
  }
}

}  // namespace tavelin::kernels::bodies
